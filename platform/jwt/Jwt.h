#pragma once
// JSON Web Tokens: the compact form (three Base64URL parts joined by ".")
// decoded into its header and claims without checking the signature. Use
// JwtVerifier.h to check a signature. Stateless; any thread may call.
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <optional>
#include "platform/foundation/Result.h"

namespace platform::jwt {

// Why a text is not a JWT.
struct JwtError {
    enum class Code {
        NotThreeParts,  // not exactly three parts separated by "."
        InvalidBase64,  // a part is not Base64URL
        InvalidJson,    // the header or the payload is not a JSON object
    };
    Code code;
    QString description; // English

    // The description in the user's language: looked up in the main
    // bundle's string table, the English text when it has no entry.
    QString localizedDescription() const;
};

// A decoded token. Nothing in it has been verified.
class Jwt {
public:
    Jwt(QString text, QJsonObject header, QJsonObject body, QByteArray signature);

    const QString& text() const { return text_; }
    const QJsonObject& header() const { return header_; }
    const QJsonObject& body() const { return body_; }
    // The claims as a dictionary of claim name to value.
    QVariantMap claims() const { return body_.toVariantMap(); }
    // One claim; an invalid QVariant when absent.
    QVariant claim(const QString& name) const { return body_.value(name).toVariant(); }
    // A claim that is a JSON string; no value otherwise.
    std::optional<QString> stringClaim(const QString& name) const;
    // A claim holding seconds since 1970 ("exp", "iat", ...); no value when
    // absent or not a number.
    std::optional<QDateTime> dateClaim(const QString& name) const;

    QString algorithm() const { return header_.value(QStringLiteral("alg")).toString(); }
    QString keyId() const { return header_.value(QStringLiteral("kid")).toString(); }
    // The signed bytes ("<header>.<payload>" as received) and the raw signature.
    QByteArray signingInput() const;
    const QByteArray& signature() const { return signature_; }

private:
    QString text_;
    QJsonObject header_;
    QJsonObject body_;
    QByteArray signature_;
};

// Either a decoded token or the reason the text is none.
using DecodeResult = platform::Result<Jwt, JwtError>;

// Decodes a compact JWT without checking its signature. Surrounding
// whitespace is not allowed; Base64URL parts may omit their "=" padding.
DecodeResult decode(const QString& text);

// Base64URL without padding, as JWTs use it.
QByteArray base64UrlEncode(const QByteArray& bytes);
// Base64URL with or without padding; no value when a character is outside
// the alphabet.
std::optional<QByteArray> base64UrlDecode(QByteArrayView text);

} // namespace platform::jwt
