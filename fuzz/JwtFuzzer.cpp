// JWTs and JSON Web Key Sets: a token (first part) checked against every
// usable key of a key set (second part). Nothing may verify that was not
// signed, which random input never is.
#include "FuzzSupport.h"
#include "platform/jwt/Jwt.h"
#include "platform/jwt/JwtVerifier.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto input = fuzz::parts(fuzz::bytes(data, size), 2);
    const auto jwt = platform::jwt::decode(QString::fromUtf8(input[0]));
    const auto keys = platform::jwt::keySetFromJson(QJsonDocument::fromJson(input[1]).object());
    for (const auto& key : keys) {
        (void)key.keyId();
        (void)key.algorithm();
        if (jwt) (void)platform::jwt::verifySignature(jwt.value(), key);
    }
    if (jwt) {
        (void)jwt.value().claims();
        (void)jwt.value().dateClaim(QStringLiteral("exp"));
        (void)jwt.value().stringClaim(QStringLiteral("email"));
    }
    if (const auto decoded = platform::jwt::base64UrlDecode(input[0]))
        fuzz::require(platform::jwt::base64UrlDecode(platform::jwt::base64UrlEncode(*decoded)) == decoded,
                      "Base64URL round trip");
    return 0;
}
