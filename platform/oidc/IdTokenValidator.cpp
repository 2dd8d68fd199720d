/*
 * Runs the ID-token checks in a fixed order and stops at the first failure, returning an
 * IdTokenCheck that carries an InvalidIdToken error; token is set only when every check passes.
 * The signature is verified before any claim is looked at. Only the key-matching step sets
 * unknownKey, which lets the caller fetch the key set again for that one case.
 */
#include "platform/oidc/IdTokenValidator.h"

#include <QJsonArray>

namespace platform::oidc {
namespace {

IdTokenCheck refuse(const QString& why, bool unknownKey = false)
{
    IdTokenCheck check;
    check.error = OidcError{OidcError::Code::InvalidIdToken, QStringLiteral("The ID token was refused: %1").arg(why)};
    check.unknownKey = unknownKey;
    return check;
}

} // namespace

IdTokenCheck validateIdToken(const QString& raw, const std::vector<jwt::PublicKey>& keys,
                             const IdTokenExpectations& expected)
{
    const auto decoded = jwt::decode(raw);
    if (!decoded) return refuse(QStringLiteral("it is not a JWT."));
    const jwt::Jwt& token = decoded.value();

    const QString algorithm = token.algorithm();
    // Only these two algorithms are accepted, and a key must carry the same algorithm to be tried.
    if (algorithm != QLatin1String("RS256") && algorithm != QLatin1String("ES256"))
        return refuse(QStringLiteral("it is not signed with RS256 or ES256."));
    const QString keyId = token.keyId();
    bool candidate = false;
    bool verified = false;
    for (const auto& key : keys) {
        // A token without a key identifier is tried against every key of its algorithm until one
        // verifies. With an identifier, only keys that carry the same one are tried.
        if (key.algorithm() != algorithm || (!keyId.isEmpty() && key.keyId() != keyId)) continue;
        candidate = true;
        if (jwt::verifySignature(token, key)) {
            verified = true;
            break;
        }
    }
    // unknownKey is set only when no key qualified. A qualifying key whose signature fails is a
    // plain refusal and does not lead to a key refetch.
    if (!candidate) return refuse(QStringLiteral("no key of the provider matches it."), true);
    if (!verified) return refuse(QStringLiteral("its signature does not verify."));

    if (token.stringClaim(QStringLiteral("iss")) != expected.issuer)
        return refuse(QStringLiteral("it comes from another issuer."));

    // aud may be a single string or an array. Array entries that are not strings become empty
    // text, which never equals a client identifier.
    const QJsonValue aud = token.body().value(QStringLiteral("aud"));
    QStringList audiences;
    if (aud.isString()) audiences << aud.toString();
    for (const QJsonValue& a : aud.toArray()) audiences << a.toString();
    if (!audiences.contains(expected.clientId)) return refuse(QStringLiteral("it is meant for another client."));
    const auto azp = token.stringClaim(QStringLiteral("azp"));
    // azp is required when there are several audiences. Whenever it is present, even with one
    // audience, it must equal the client identifier.
    if ((audiences.size() > 1 && !azp) || (azp && *azp != expected.clientId))
        return refuse(QStringLiteral("it was issued to another party."));

    const auto exp = token.dateClaim(QStringLiteral("exp"));
    // An expiry equal to now already counts as expired.
    if (!exp || *exp <= expected.now) return refuse(QStringLiteral("it has expired."));
    const auto iat = token.dateClaim(QStringLiteral("iat"));
    // With now at 12:00:00, an iat of 12:04:59 passes and one of 12:05:01 is refused. A missing
    // iat is refused as well.
    if (!iat || *iat > expected.now.addSecs(kIssuedAtAllowanceSeconds))
        return refuse(QStringLiteral("its issue time is missing or in the future."));

    // When a nonce is expected, a token without a nonce claim gives no value, which differs from
    // the expected one, so the token is refused.
    if (expected.nonce && token.stringClaim(QStringLiteral("nonce")) != *expected.nonce)
        return refuse(QStringLiteral("its nonce does not belong to this sign-in."));

    IdTokenCheck check;
    check.token = IdToken::fromRaw(raw);
    return check;
}

} // namespace platform::oidc
