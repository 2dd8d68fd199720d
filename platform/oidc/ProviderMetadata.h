#pragma once
// What discovery ("<issuer>/.well-known/openid-configuration") says about
// the provider: the endpoints the client uses. Plain value type; any thread.
#include "platform/oidc/OidcError.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace platform::oidc {

struct ProviderMetadata {
    QString issuer;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QUrl jwksUri;

    // Reads a discovery document. It must name exactly `expectedIssuer` as
    // its issuer and give https addresses for the three endpoints.
    static Result<ProviderMetadata> fromJson(const QJsonObject& json, const QString& expectedIssuer);
};

} // namespace platform::oidc
