#pragma once
// One web sign-in's secrets and checks: the PKCE code verifier and its S256
// challenge, the state that ties the browser's redirect to this sign-in, and
// the nonce that ties the ID token to it. Builds the authorization address
// and reads the redirect. Plain value type; any thread.
#include "platform/oidc/Configuration.h"
#include "platform/oidc/OidcError.h"

#include <QString>
#include <QUrl>

namespace platform::oidc {

class AuthorizationRequest {
public:
    // Fresh random values (32 bytes each from the system's secure source).
    static AuthorizationRequest create();
    // For tests: the given values, the challenge derived from the verifier.
    AuthorizationRequest(QString codeVerifier, QString state, QString nonce);

    const QString& codeVerifier() const { return codeVerifier_; }
    const QString& codeChallenge() const { return codeChallenge_; }
    const QString& state() const { return state_; }
    const QString& nonce() const { return nonce_; }

    // BASE64URL(SHA-256(ASCII(verifier))) without padding.
    static QString challengeFor(const QString& codeVerifier);

    // The address to open in the browser: the authorization endpoint with
    // response_type=code, the client, the redirect actually listened on, the
    // scopes, state, nonce and the S256 challenge.
    QUrl url(const QUrl& authorizationEndpoint, const Configuration& config, const QUrl& redirectUri) const;

    // Reads the browser's redirect to this sign-in: the authorization code,
    // or why there is none. A redirect whose state differs (or is missing),
    // which repeats a parameter, or which names another issuer is refused;
    // an OAuth error in it becomes a Refused error.
    Result<QString> codeFromRedirect(const QUrl& redirect, const QString& issuer) const;

private:
    QString codeVerifier_;
    QString codeChallenge_;
    QString state_;
    QString nonce_;
};

} // namespace platform::oidc
