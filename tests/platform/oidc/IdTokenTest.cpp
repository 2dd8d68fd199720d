/*
 * Tests ID token validation against tokens signed by a sandbox identity provider and checked with
 * that provider's published key set. Each case starts from goodClaims and alters or drops one
 * claim with changed. The provider signs the result, and validateIdToken must then return either
 * the token or an InvalidIdToken error, never both. The second test builds tokens whose signature
 * no longer matches their content, and a token signed after a key rotation. It separates plain
 * rejection from the unknownKey hint, which tells the caller to fetch the keys again.
 */
#include "platform/jwt/Jwt.h"
#include "platform/jwt/JwtVerifier.h"
#include "platform/oidc/IdTokenValidator.h"
#include "sandbox/idp/IdentityProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace platform::oidc;

namespace {

const QString kIssuer = QStringLiteral("https://idp.example/oauth2/default");
const QString kClient = QStringLiteral("client-1");
// A fixed instant, so every time claim can be set relative to it; it is also the validation time
// passed in IdTokenExpectations.
const QDateTime kNow = QDateTime(QDate(2024, 5, 17), QTime(13, 45, 9), QTimeZone::utc());

QJsonObject goodClaims()
{
    const qint64 now = kNow.toSecsSinceEpoch();
    // The issuer, audience and nonce match the expectations the tests build, and exp lies one hour
    // after iat, so this set passes every check.
    return {{"iss", kIssuer}, {"sub", "00u1"},     {"aud", kClient},       {"iat", now},
            {"exp", now + 3600}, {"nonce", "n-1"}, {"email", "a@b.example"}, {"name", "Hong"}};
}

QJsonObject changed(QJsonObject claims, const char* name, const QJsonValue& value)
{
    // Passing QJsonValue::Undefined removes the claim instead of setting it, which is how the
    // cases test a missing claim.
    if (value.isUndefined())
        claims.remove(name);
    else
        claims[name] = value;
    return claims;
}

QString b64(const QByteArray& bytes) { return QString::fromLatin1(platform::jwt::base64UrlEncode(bytes)); }

} // namespace

TEST(IdTokenValidation, AcceptsOnlyATokenThatPassesEveryCheck)
{
    sandbox::IdentityProvider signer;
    const auto keys = platform::jwt::keySetFromJson(signer.keySet());
    const IdTokenExpectations expected{kIssuer, kClient, QStringLiteral("n-1"), kNow};
    const qint64 now = kNow.toSecsSinceEpoch();

    const IdTokenCheck good = validateIdToken(signer.sign(goodClaims()), keys, expected);
    // The streamed description is evaluated only when the assertion fails, which is when error
    // holds a value.
    ASSERT_FALSE(good.error.has_value()) << good.error->description.toStdString();
    ASSERT_TRUE(good.token.has_value());
    EXPECT_EQ(good.token->stringClaim("email"), QStringLiteral("a@b.example"));
    EXPECT_EQ(good.token->stringClaim("name"), QStringLiteral("Hong"));

    // Going by the cases, an exp equal to now already fails. An iat 299 seconds ahead passes while
    // 301 fails. An audience list is accepted only when azp names this client.
    struct Case {
        const char* what;
        QJsonObject claims;
        bool accepted;
    } cases[] = {
        {"another issuer", changed(goodClaims(), "iss", "https://evil.example"), false},
        {"no issuer", changed(goodClaims(), "iss", QJsonValue::Undefined), false},
        {"another audience", changed(goodClaims(), "aud", "client-2"), false},
        {"audience list with us and no azp", changed(goodClaims(), "aud", QJsonArray{kClient, "client-2"}), false},
        {"audience list with azp us", changed(changed(goodClaims(), "aud", QJsonArray{kClient, "client-2"}), "azp", kClient), true},
        {"azp someone else", changed(goodClaims(), "azp", "client-2"), false},
        {"expired", changed(goodClaims(), "exp", now - 1), false},
        {"expires now", changed(goodClaims(), "exp", now), false},
        {"no expiry", changed(goodClaims(), "exp", QJsonValue::Undefined), false},
        {"issued within the skew allowance", changed(goodClaims(), "iat", now + 299), true},
        {"issued in the future", changed(goodClaims(), "iat", now + 301), false},
        {"no issue time", changed(goodClaims(), "iat", QJsonValue::Undefined), false},
        {"wrong nonce", changed(goodClaims(), "nonce", "n-2"), false},
        {"no nonce", changed(goodClaims(), "nonce", QJsonValue::Undefined), false},
    };
    for (const auto& c : cases) {
        const IdTokenCheck check = validateIdToken(signer.sign(c.claims), keys, expected);
        EXPECT_EQ(check.token.has_value(), c.accepted) << c.what;
        // Each case must produce exactly one of token and error, and every rejection uses the same
        // error code.
        EXPECT_EQ(check.error.has_value(), !c.accepted) << c.what;
        if (check.error) {
            EXPECT_EQ(check.error->code, OidcError::Code::InvalidIdToken) << c.what;
        }
    }

    // A refreshed token carries no nonce, and none is asked for.
    IdTokenExpectations refresh = expected;
    // Clearing the expected nonce turns the nonce check off, so a token carrying none is accepted.
    refresh.nonce.reset();
    EXPECT_TRUE(validateIdToken(signer.sign(changed(goodClaims(), "nonce", QJsonValue::Undefined)), keys, refresh)
                    .token.has_value());
}

TEST(IdTokenValidation, SignatureMustComeFromAKeyOfTheProvider)
{
    sandbox::IdentityProvider signer;
    const auto keys = platform::jwt::keySetFromJson(signer.keySet());
    const IdTokenExpectations expected{kIssuer, kClient, QStringLiteral("n-1"), kNow};
    const QString good = signer.sign(goodClaims());
    // A compact JWT splits at its dots into header, payload and signature.
    const QStringList parts = good.split('.');

    // Claims swapped under the old signature.
    const QString swapped = parts[0] + "." +
                            b64(QJsonDocument(changed(goodClaims(), "email", "mallory@b.example"))
                                    .toJson(QJsonDocument::Compact)) +
                            "." + parts[2];
    // A header naming no algorithm, with the original payload and an empty signature part.
    const QString unsigned_ = b64(R"({"alg":"none"})") + "." + parts[1] + ".";
    // None of these may be accepted, and none may set unknownKey, because their failure has
    // nothing to do with a missing key.
    for (const QString& token : {swapped, unsigned_, QStringLiteral("not.a.jwt")}) {
        const IdTokenCheck check = validateIdToken(token, keys, expected);
        EXPECT_FALSE(check.token.has_value());
        EXPECT_FALSE(check.unknownKey);
    }

    // Signed by a key the set does not hold (yet): worth fetching the keys again.
    signer.rotateSigningKey();
    // keys still holds the set fetched before the rotation, so the new signing key is absent from
    // it.
    const IdTokenCheck rotated = validateIdToken(signer.sign(goodClaims()), keys, expected);
    EXPECT_FALSE(rotated.token.has_value());
    EXPECT_TRUE(rotated.unknownKey);
}
