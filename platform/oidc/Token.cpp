/*
 * Builds and reads back the token set. IdToken decodes a JWT into claims and keeps its raw text,
 * and Token holds the grant's fields and converts to and from the JSON the credential store keeps.
 * fromJson reads back what toJson writes: the issue time in milliseconds since the epoch (UTC) and
 * the lifetime in seconds.
 */
#include "platform/oidc/Token.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Numbers.h"
#include "platform/jwt/Jwt.h"

#include <QTimeZone>
#include <QUuid>

namespace platform::oidc {

std::optional<IdToken> IdToken::fromRaw(const QString& raw)
{
    const auto decoded = jwt::decode(raw);
    if (!decoded) return std::nullopt;
    IdToken token;
    token.raw_ = raw;
    // The raw text is kept beside the claims so toJson can store the ID token exactly as received.
    token.claims_ = decoded.value().claims();
    return token;
}

std::optional<QString> IdToken::stringClaim(const QString& name) const
{
    const QVariant v = claims_.value(name);
    // Only claims whose variant type is text count, so a numeric claim such as "exp" gives no
    // value.
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

Token::Token(QString id, QString accessToken, std::optional<QString> refreshToken, std::optional<IdToken> idToken,
             QDateTime issuedAt, qint64 expiresIn, QString tokenType, QString scope)
    : id_(std::move(id)), accessToken_(std::move(accessToken)), refreshToken_(std::move(refreshToken)),
      idToken_(std::move(idToken)), issuedAt_(std::move(issuedAt)), expiresIn_(expiresIn),
      tokenType_(std::move(tokenType)), scope_(std::move(scope))
{
}

// Strictly before now: a token issued at 12:00:00 with expiresIn 3600 expires at 13:00:00 and
// counts as expired only after that instant.
bool Token::isExpired() const { return expiresAt() < dispatch::Scheduler::current().now(); }

QJsonObject Token::toJson() const
{
    QJsonObject json{
        {QStringLiteral("id"), id_},
        {QStringLiteral("access_token"), accessToken_},
        {QStringLiteral("token_type"), tokenType_},
        {QStringLiteral("issued_at"), issuedAt_.toMSecsSinceEpoch()},
        {QStringLiteral("expires_in"), expiresIn_},
    };
    // An empty scope and absent refresh or ID tokens are left out; fromJson reads their absence
    // back as empty text or no value.
    if (!scope_.isEmpty()) json.insert(QStringLiteral("scope"), scope_);
    if (refreshToken_) json.insert(QStringLiteral("refresh_token"), *refreshToken_);
    if (idToken_) json.insert(QStringLiteral("id_token"), idToken_->raw());
    return json;
}

std::optional<Token> Token::fromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(QStringLiteral("id"));
    const QJsonValue access = json.value(QStringLiteral("access_token"));
    const QJsonValue issued = json.value(QStringLiteral("issued_at"));
    const QJsonValue lifetime = json.value(QStringLiteral("expires_in"));
    // JSON numbers arrive as doubles, so both times must be numbers; a missing token_type or scope
    // just becomes empty text.
    if (!id.isString() || id.toString().isEmpty() || !access.isString() || !issued.isDouble() || !lifetime.isDouble())
        return std::nullopt;
    const std::optional<qint64> issuedMs = toInt64(issued.toDouble());
    const std::optional<qint64> lifetimeSeconds = toInt64(lifetime.toDouble());
    if (!issuedMs || !lifetimeSeconds) return std::nullopt;
    std::optional<QString> refresh;
    if (json.value(QStringLiteral("refresh_token")).isString())
        refresh = json.value(QStringLiteral("refresh_token")).toString();
    std::optional<IdToken> idToken;
    if (json.value(QStringLiteral("id_token")).isString()) {
        idToken = IdToken::fromRaw(json.value(QStringLiteral("id_token")).toString());
        // A stored ID token that is not a JWT makes the whole credential unreadable rather than
        // dropping only that token.
        if (!idToken) return std::nullopt;
    }
    return Token(id.toString(), access.toString(), refresh, idToken,
                 QDateTime::fromMSecsSinceEpoch(*issuedMs, QTimeZone::utc()), *lifetimeSeconds, json.value(QStringLiteral("token_type")).toString(),
                 json.value(QStringLiteral("scope")).toString());
}

QString Token::newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace platform::oidc
