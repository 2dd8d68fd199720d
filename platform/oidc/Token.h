#pragma once
// A token set obtained from the identity provider: its identifier (the key
// under which the credential store keeps it), the access token, the
// optional refresh and ID tokens, and when it was issued and for how long
// it lasts. Plain value type; any thread.
#include "platform/oidc/OidcError.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace platform::oidc {

// An ID token: its raw JWT text and the claims read from it.
class IdToken {
public:
    // No value when `raw` is not a JWT.
    static std::optional<IdToken> fromRaw(const QString& raw);

    const QString& raw() const { return raw_; }
    const QVariantMap& claims() const { return claims_; }
    // A claim that is text ("email", "name", "sub", ...); no value otherwise.
    std::optional<QString> stringClaim(const QString& name) const;

private:
    QString raw_;
    QVariantMap claims_;
};

class Token {
public:
    Token() = default;
    Token(QString id, QString accessToken, std::optional<QString> refreshToken, std::optional<IdToken> idToken,
          QDateTime issuedAt, qint64 expiresIn, QString tokenType = QStringLiteral("Bearer"), QString scope = {});

    const QString& id() const { return id_; }
    const QString& accessToken() const { return accessToken_; }
    const std::optional<QString>& refreshToken() const { return refreshToken_; }
    const std::optional<IdToken>& idToken() const { return idToken_; }
    const QString& tokenType() const { return tokenType_; }
    const QString& scope() const { return scope_; }
    const QDateTime& issuedAt() const { return issuedAt_; }
    // Lifetime of the access token in seconds from issuedAt().
    qint64 expiresIn() const { return expiresIn_; }
    QDateTime expiresAt() const { return issuedAt_.addSecs(expiresIn_); }
    // True once issuedAt() + expiresIn() lies in the past of the current
    // scheduler's clock.
    bool isExpired() const;

    // The form the credential store keeps (secrets included: keychain only).
    QJsonObject toJson() const;
    // No value when `json` lacks the identifier, the access token or the times.
    static std::optional<Token> fromJson(const QJsonObject& json);

    // A fresh random identifier for a new token.
    static QString newIdentifier();

private:
    QString id_;
    QString accessToken_;
    std::optional<QString> refreshToken_;
    std::optional<IdToken> idToken_;
    QDateTime issuedAt_;
    qint64 expiresIn_ = 0;
    QString tokenType_;
    QString scope_;
};

} // namespace platform::oidc
