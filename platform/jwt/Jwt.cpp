/*
 * Turns a JWT's text into its header, body and signature. decode() splits the text on '.', decodes
 * each part with base64UrlDecode() and requires the header and payload to be JSON objects. On
 * failure it returns a JwtError built by makeError(), which pairs each code with a fixed sentence
 * that is translated through the bundle when shown. A Jwt keeps the original text for
 * signingInput() and reads claims from its body only when they have the expected JSON type.
 */
#include "platform/jwt/Jwt.h"

#include "platform/foundation/Bundle.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QTimeZone>
#include <cmath>

namespace platform::jwt {
namespace {

// InvalidJson breaks out of the switch, so the sentence after it describes that code.
JwtError makeError(JwtError::Code code)
{
    switch (code) {
    case JwtError::Code::NotThreeParts:
        return {code, QStringLiteral("The token is not a JWT: it does not have three parts.")};
    case JwtError::Code::InvalidBase64:
        return {code, QStringLiteral("The token is not a JWT: a part is not Base64URL.")};
    case JwtError::Code::InvalidJson:
        break;
    }
    return {code, QStringLiteral("The token is not a JWT: its header or payload is not a JSON object.")};
}

std::optional<QJsonObject> jsonObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

} // namespace

QString JwtError::localizedDescription() const { return Bundle::main()->localizedString(description); }

Jwt::Jwt(QString text, QJsonObject header, QJsonObject body, QByteArray signature)
    : text_(std::move(text)), header_(std::move(header)), body_(std::move(body)), signature_(std::move(signature))
{
}

std::optional<QString> Jwt::stringClaim(const QString& name) const
{
    const QJsonValue v = body_.value(name);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// A date claim counts seconds since the epoch and may be fractional or negative; a value that is
// missing, not a number, or not finite gives nothing.
std::optional<QDateTime> Jwt::dateClaim(const QString& name) const
{
    const QJsonValue v = body_.value(name);
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
    const double seconds = v.toDouble();
    // Beyond what QDateTime holds the claim is nonsense anyway.
    if (std::abs(seconds) > 1e14) return std::nullopt;
    // floor rounds toward the earlier time: 1.2345 s becomes 1234 ms, and -0.0005 s becomes -1 ms.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(seconds * 1000.0)), QTimeZone::utc());
}

// Gives "header.payload" with its dot, exactly as it stood in the token. A token from decode() is
// all ASCII, so toLatin1() loses nothing.
QByteArray Jwt::signingInput() const { return text_.section(QLatin1Char('.'), 0, 1).toLatin1(); }

QByteArray base64UrlEncode(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> base64UrlDecode(QByteArrayView text)
{
    for (char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '_' || c == '=';
        if (!alphabet) return std::nullopt;
    }
    // At most two trailing '=' count as padding, so "a===" leaves "a=", which the next line
    // rejects.
    const qsizetype unpadded = text.size() - (text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0);
    if (text.first(unpadded).contains('=')) return std::nullopt;
    // Five characters, for example, leave one lone character whose six bits cannot make a whole
    // byte.
    if (unpadded % 4 == 1) return std::nullopt; // no whole byte in the last group
    auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::Base64UrlEncoding |
                                                                          QByteArray::AbortOnBase64DecodingErrors);
    // Unpadded text such as "abc" fails the strict decode and is retried as "abc=".
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        // Qt insists on padding in its strict mode; add what is missing.
        QByteArray padded = text.first(unpadded).toByteArray();
        while (padded.size() % 4 != 0) padded.append('=');
        decoded = QByteArray::fromBase64Encoding(padded, QByteArray::Base64UrlEncoding |
                                                             QByteArray::AbortOnBase64DecodingErrors);
        if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    }
    return decoded.decoded;
}

DecodeResult decode(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // The signature part may be empty; only the header and payload must have text.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return makeError(JwtError::Code::NotThreeParts);
    QByteArray raw[3];
    for (int i = 0; i < 3; ++i) {
        // Non-ASCII text can never be Base64URL.
        const QByteArray ascii = parts[i].toUtf8();
        // UTF-8 has exactly one byte per UTF-16 unit only when every character is ASCII.
        if (ascii.size() != parts[i].size()) return makeError(JwtError::Code::InvalidBase64);
        auto bytes = base64UrlDecode(ascii);
        if (!bytes) return makeError(JwtError::Code::InvalidBase64);
        raw[i] = *bytes;
    }
    auto header = jsonObject(raw[0]);
    auto body = jsonObject(raw[1]);
    if (!header || !body) return makeError(JwtError::Code::InvalidJson);
    return Jwt(text, *header, *body, raw[2]);
}

} // namespace platform::jwt
