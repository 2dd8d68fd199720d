/*
 * Creates one sign-in's PKCE verifier, state and nonce from the system's secure random source,
 * builds the authorization address from them and checks the browser's redirect against them.
 * create draws three random texts and passes them to the constructor, which derives the S256
 * challenge once, so url and the accessors only read stored values. codeFromRedirect must run on
 * the same object whose url was opened, because it compares the redirect with this object's
 * state_.
 */
#include "platform/oidc/AuthorizationRequest.h"

#include "platform/jwt/Jwt.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <array>

namespace platform::oidc {
namespace {

QString randomText()
{
    // Eight 32-bit words make 32 random bytes, and unpadded base64url turns 32 bytes into 43
    // characters. The byte order of the words does not matter because every byte is random.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return QString::fromLatin1(jwt::base64UrlEncode(bytes)); // 43 characters
}

OidcError invalidRedirect(const QString& why)
{
    return {OidcError::Code::InvalidRedirect, QStringLiteral("The sign-in redirect is unusable: %1").arg(why)};
}

} // namespace

AuthorizationRequest AuthorizationRequest::create() { return {randomText(), randomText(), randomText()}; }

// codeChallenge_ is computed from codeVerifier_ after the argument has been moved into it. This
// works only because codeVerifier_ is declared before codeChallenge_, so reordering the fields
// would hash an empty string.
AuthorizationRequest::AuthorizationRequest(QString codeVerifier, QString state, QString nonce)
    : codeVerifier_(std::move(codeVerifier)), codeChallenge_(challengeFor(codeVerifier_)), state_(std::move(state)),
      nonce_(std::move(nonce))
{
}

QString AuthorizationRequest::challengeFor(const QString& codeVerifier)
{
    // The verifier is base64url text, so toLatin1 gives exactly its ASCII bytes to hash.
    return QString::fromLatin1(
        jwt::base64UrlEncode(QCryptographicHash::hash(codeVerifier.toLatin1(), QCryptographicHash::Sha256)));
}

QUrl AuthorizationRequest::url(const QUrl& authorizationEndpoint, const Configuration& config,
                               const QUrl& redirectUri) const
{
    // Starting from the endpoint's own query keeps any parameters already in the configured
    // endpoint; the sign-in parameters are appended after them.
    QUrlQuery query(authorizationEndpoint);
    const auto add = [&query](const QString& name, const QString& value) {
        // Encode everything outside the unreserved set, '+' and '&' included.
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("response_type"), QStringLiteral("code"));
    add(QStringLiteral("client_id"), config.clientId);
    // The redirect address is percent-encoded a second time as a value, so its ':', '/' and '?'
    // cannot be read as part of the outer query.
    add(QStringLiteral("redirect_uri"), redirectUri.toString(QUrl::FullyEncoded));
    add(QStringLiteral("scope"), config.scopeText());
    add(QStringLiteral("state"), state_);
    add(QStringLiteral("nonce"), nonce_);
    add(QStringLiteral("code_challenge"), codeChallenge_);
    add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    QUrl url = authorizationEndpoint;
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

Result<QString> AuthorizationRequest::codeFromRedirect(const QUrl& redirect, const QString& issuer) const
{
    const QUrlQuery query(redirect);
    // A repeated parameter leaves it unclear which state or code the browser meant, so any name
    // that occurs twice fails the whole redirect.
    for (const auto& item : query.queryItems()) {
        if (query.allQueryItemValues(item.first).size() > 1)
            return invalidRedirect(QStringLiteral("a parameter is repeated."));
    }
    const auto value = [&query](const char* name) {
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };
    // State is checked before the error parameter, so an error redirect that belongs to another
    // sign-in is reported as a state mismatch. A missing state fails even when state_ is empty.
    if (!query.hasQueryItem(QStringLiteral("state")) || value("state") != state_)
        return OidcError{OidcError::Code::StateMismatch,
                         QStringLiteral("The sign-in redirect does not belong to this sign-in (state mismatch).")};
    // iss is compared only when the redirect carries it; a redirect without iss passes this step.
    if (query.hasQueryItem(QStringLiteral("iss")) && value("iss") != issuer)
        return invalidRedirect(QStringLiteral("it names another issuer."));
    if (query.hasQueryItem(QStringLiteral("error"))) {
        const QString error = value("error");
        QString why = value("error_description");
        // When there is no description, the OAuth error code itself becomes the message. The code
        // is also kept as the error's third field.
        if (why.isEmpty()) why = error;
        return OidcError{OidcError::Code::Refused,
                         QStringLiteral("The identity provider refused the sign-in: %1").arg(why), error};
    }
    const QString code = value("code");
    // A missing code parameter and an empty one both read as empty text, so both end here.
    if (code.isEmpty()) return invalidRedirect(QStringLiteral("it carries no authorization code."));
    return code;
}

} // namespace platform::oidc
