#pragma once
// The settings of the sign-in client, as the app bundle's "Okta" property
// list holds them:
//   "issuer"            https address of the authorization server
//   "clientId"          the app's OAuth client identifier (a public client)
//   "scopes"            space-separated text (or an array); must hold "openid"
//   "redirectUri"       http://127.0.0.1[:port]/path, where the loopback
//                       listener catches the browser's redirect; no port (or
//                       port 0) lets the system choose a free one per sign-in
//   "logoutRedirectUri" kept as given; nothing signs out through it yet
// Plain value type; any thread.
#include "platform/oidc/OidcError.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace platform::oidc {

struct Configuration {
    QString issuer; // as configured, without a trailing "/"
    QString clientId;
    QStringList scopes;
    QUrl redirectUri;
    QUrl logoutRedirectUri;

    // The scopes as sent: joined by one space.
    QString scopeText() const { return scopes.join(QLatin1Char(' ')); }

    // Reads and checks the values of a parsed "Okta" list.
    static Result<Configuration> fromDictionary(const QVariantMap& values);
    // Reads the list at `path`; an error when it is missing or unreadable.
    static Result<Configuration> fromPropertyList(const QString& path);
    // The main bundle's "Okta.plist"; an error when there is none.
    static Result<Configuration> fromMainBundle();
};

} // namespace platform::oidc
