/*
 * Turns a discovery document into ProviderMetadata, refusing it with an InvalidResponse error when
 * the issuer differs or an endpoint is unusable.
 */
#include "platform/oidc/ProviderMetadata.h"

namespace platform::oidc {
namespace {

OidcError invalid(const QString& why)
{
    return {OidcError::Code::InvalidResponse, QStringLiteral("The provider's discovery document is unusable: %1").arg(why)};
}

} // namespace

Result<ProviderMetadata> ProviderMetadata::fromJson(const QJsonObject& json, const QString& expectedIssuer)
{
    ProviderMetadata metadata;
    metadata.issuer = json.value(QStringLiteral("issuer")).toString();
    // The comparison is exact, so an issuer that differs only by a trailing slash is refused too.
    if (metadata.issuer != expectedIssuer) return invalid(QStringLiteral("it names another issuer."));
    const auto endpoint = [&json](const char* key, QUrl& out) {
        out = QUrl(json.value(QLatin1String(key)).toString(), QUrl::StrictMode);
        // An endpoint counts only when it parses strictly, uses https and has a host; a missing
        // key gives an empty, invalid URL and fails.
        return out.isValid() && out.scheme() == QLatin1String("https") && !out.host().isEmpty();
    };
    if (!endpoint("authorization_endpoint", metadata.authorizationEndpoint) ||
        !endpoint("token_endpoint", metadata.tokenEndpoint) || !endpoint("jwks_uri", metadata.jwksUri))
        return invalid(QStringLiteral("an endpoint is missing or not an https address."));
    return metadata;
}

} // namespace platform::oidc
