#pragma once
// The sandbox's OpenID Connect identity provider, on a loopback TLS server
// (sandbox/common): discovery, the signing keys (JWKS), an authorization
// endpoint that approves its configured demo user at once (or refuses when
// told to), and a token endpoint for the authorization-code grant with PKCE
// (S256 only) and the refresh grant. ID tokens are ES256 JWTs carrying the
// user's "email" and "name". Lifetimes are settings so that tests can make
// tokens expire, and refresh tokens can be rotated; all times come from the
// current scheduler's clock.
// Its signing code is its own (OpenSSL EVP directly), independent of the
// client's verification. Main thread.
//
//   sandbox::IdentityProvider idp;
//   idp.start();
//   idp.issuer();                       // https://127.0.0.1:<port>/oauth2/default
//   idp.settings().approve = false;     // the next sign-in is refused
#include "sandbox/common/LoopbackServer.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>

namespace sandbox {

struct DemoUser {
    QString subject;
    QString email;
    QString name;
};

class IdentityProvider {
public:
    struct Settings {
        // The one registered client and its redirect: http://127.0.0.1 with
        // any port (as native apps' loopback redirects need) and this path.
        QString clientId = QStringLiteral("0oa8nvxmidsandbox01x");
        QString redirectPath = QStringLiteral("/callback");
        // The demo user is the sandbox gateway's fixture employee with a photo.
        DemoUser user{QStringLiteral("00u1sandboxdemo0001"), QStringLiteral("gildong.hong@nvx-air.example"),
                      QStringLiteral("홍길동")};
        // false: the authorization endpoint redirects with access_denied.
        bool approve = true;
        // Seconds.
        qint64 accessTokenLifetime = 3600;
        qint64 idTokenLifetime = 3600;
        qint64 refreshTokenLifetime = 30 * 24 * 3600;
        qint64 codeLifetime = 60;
        // true: each refresh answers with a new refresh token and spends the
        // one presented; presenting a spent one again revokes the whole grant
        // (every refresh token descended from that sign-in), as providers that
        // rotate refresh tokens for public clients do. false: a refresh
        // answers with the same refresh token.
        bool rotateRefreshTokens = false;
        // Called on the claims of every ID token before it is signed (tests
        // make wrong tokens with it).
        std::function<void(QJsonObject&)> tamperIdToken;
    };

    IdentityProvider();
    explicit IdentityProvider(Settings settings);
    ~IdentityProvider();
    IdentityProvider(const IdentityProvider&) = delete;
    IdentityProvider& operator=(const IdentityProvider&) = delete;

    // Listens on a free loopback port. False when it cannot.
    bool start();
    // "https://127.0.0.1:<port>/oauth2/default".
    QString issuer() const;

    Settings& settings() { return settings_; }
    // The underlying server, with every request it received.
    LoopbackServer& server() { return server_; }

    // Replaces the signing key; tokens signed before no longer verify.
    void rotateSigningKey();
    // Every refresh token issued so far stops working.
    void revokeRefreshTokens();

    // The current signing key as a public JWK set.
    QJsonObject keySet() const;
    // `claims` as a JWT signed with the current key (tests forge tokens with it).
    QString sign(const QJsonObject& claims) const;

    // The values of an "Okta" property list that points at this provider
    // (issuer, clientId, scopes, redirectUri, logoutRedirectUri), and the
    // same written to `path` (the demo writes it into its bundle copy).
    QVariantMap oktaPropertyList() const;
    bool writeOktaPropertyList(const QString& path) const;

private:
    struct Grant;
    struct Key;
    Answer discovery() const;
    Answer authorize(const RecordedRequest& request);
    Answer token(const RecordedRequest& request);
    Answer refresh(const QString& presented);
    Answer tokenResponse(const Grant& grant, const std::optional<QString>& nonce, const QString& refreshToken);
    // A new refresh token standing for `grant`, living the refresh lifetime from now.
    QString issueRefreshToken(Grant grant);

    Settings settings_;
    LoopbackServer server_;
    std::unique_ptr<Key> key_;
    std::map<QString, Grant> codes_;
    std::map<QString, Grant> refreshTokens_;
    // Rotated-out refresh tokens and the sign-in each descends from.
    std::map<QString, QString> spentRefreshTokens_;
};

} // namespace sandbox
