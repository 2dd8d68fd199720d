// The sign-in client's JSON: a stored token (as the keychain gives it back),
// the provider's discovery document, and the raw ID token a stored token
// carries.
#include "FuzzSupport.h"
#include "platform/oidc/ProviderMetadata.h"
#include "platform/oidc/Token.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QJsonObject json = QJsonDocument::fromJson(input).object();
    if (const auto token = platform::oidc::Token::fromJson(json)) {
        const auto again = platform::oidc::Token::fromJson(token->toJson());
        fuzz::require(again.has_value(), "a stored token reads back");
        (void)token->isExpired();
    }
    (void)platform::oidc::ProviderMetadata::fromJson(json, QStringLiteral("https://idp.example.test/oauth2/default"));
    (void)platform::oidc::IdToken::fromRaw(QString::fromUtf8(input));
    return 0;
}
