/*
 * Turns the parsed sign-in property list into a Configuration, checking the values in a fixed
 * order and returning the first problem as an InvalidConfiguration error. fromMainBundle finds the
 * bundle resource and passes its path to fromPropertyList. That function parses the file and hands
 * the dictionary to fromDictionary, and each layer returns the next one's result as it is. Text
 * values are trimmed, and a value that is not a string or is blank counts as missing.
 */
#include "platform/oidc/Configuration.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"

#include <QHostAddress>

namespace platform::oidc {
namespace {

OidcError invalid(const QString& why)
{
    return {OidcError::Code::InvalidConfiguration, QStringLiteral("The sign-in settings are unusable: %1").arg(why)};
}

std::optional<QString> text(const QVariantMap& values, const char* key)
{
    const QVariant v = values.value(QLatin1String(key));
    // A number or a list under a text key is treated as absent rather than converted, so it yields
    // the "is missing" message.
    if (v.typeId() != QMetaType::QString || v.toString().trimmed().isEmpty()) return std::nullopt;
    return v.toString().trimmed();
}

} // namespace

Result<Configuration> Configuration::fromDictionary(const QVariantMap& values)
{
    Configuration config;

    const auto issuer = text(values, "issuer");
    if (!issuer) return invalid(QStringLiteral("\"issuer\" is missing."));
    // All trailing slashes are removed, so "/oauth2//" becomes "/oauth2". Discovery appends
    // "/.well-known/openid-configuration" to this text, and ID tokens' iss claims are compared
    // with it, so it must hold no trailing slash.
    QString trimmedIssuer = *issuer;
    while (trimmedIssuer.endsWith(QLatin1Char('/'))) trimmedIssuer.chop(1);
    const QUrl issuerUrl(trimmedIssuer, QUrl::StrictMode);
    if (!issuerUrl.isValid() || issuerUrl.scheme() != QLatin1String("https") || issuerUrl.host().isEmpty() ||
        issuerUrl.hasQuery() || issuerUrl.hasFragment())
        return invalid(QStringLiteral("\"issuer\" is not an https address without query or fragment."));
    config.issuer = trimmedIssuer;

    const auto clientId = text(values, "clientId");
    if (!clientId) return invalid(QStringLiteral("\"clientId\" is missing."));
    config.clientId = *clientId;

    const QVariant scopes = values.value(QStringLiteral("scopes"));
    // Text is split on whitespace after runs are collapsed, so " openid  profile " gives
    // ["openid", "profile"]. Array items are trimmed one by one. Any other type, or no value at
    // all, leaves the list empty, and the openid check then fails.
    if (scopes.typeId() == QMetaType::QString)
        config.scopes = scopes.toString().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    else if (scopes.typeId() == QMetaType::QVariantList)
        for (const QVariant& s : scopes.toList()) config.scopes << s.toString().trimmed();
    // Drops the empty entries that blank or non-text array items produce.
    config.scopes.removeAll(QString());
    if (!config.scopes.contains(QStringLiteral("openid")))
        return invalid(QStringLiteral("\"scopes\" does not include \"openid\"."));

    const auto redirect = text(values, "redirectUri");
    if (!redirect) return invalid(QStringLiteral("\"redirectUri\" is missing."));
    // A host such as "localhost" does not parse as an address, so the QHostAddress comparison
    // below accepts only the literal 127.0.0.1.
    config.redirectUri = QUrl(*redirect, QUrl::StrictMode);
    // Native apps receive the browser's redirect on the loopback interface
    // over plain http; the address is an IP literal so that no name lookup
    // can send it elsewhere.
    if (!config.redirectUri.isValid() || config.redirectUri.scheme() != QLatin1String("http") ||
        QHostAddress(config.redirectUri.host()) != QHostAddress(QHostAddress::LocalHost) ||
        config.redirectUri.hasFragment() || config.redirectUri.hasQuery())
        return invalid(QStringLiteral("\"redirectUri\" is not an http://127.0.0.1 address."));
    // An address with no path gets "/", the same default LoopbackListener::listen uses for an
    // empty path. This way the redirect_uri that is sent matches the path that is listened on.
    if (config.redirectUri.path().isEmpty()) config.redirectUri.setPath(QStringLiteral("/"));

    // The logout address is parsed in tolerant mode and is not checked.
    if (const auto logout = text(values, "logoutRedirectUri")) config.logoutRedirectUri = QUrl(*logout);
    return config;
}

Result<Configuration> Configuration::fromPropertyList(const QString& path)
{
    // An empty resource path is reported as a missing list rather than passed to the parser.
    if (path.isEmpty()) return invalid(QStringLiteral("the \"Okta\" property list is missing."));
    QString why;
    const auto parsed = plist::readDictionaryFile(path, &why);
    // The parser's own reason is embedded in the message.
    if (!parsed) return invalid(QStringLiteral("the \"Okta\" property list cannot be read (%1).").arg(why));
    return fromDictionary(*parsed);
}

Result<Configuration> Configuration::fromMainBundle()
{
    return fromPropertyList(Bundle::main()->pathForResource(QStringLiteral("Okta"), QStringLiteral("plist")));
}

} // namespace platform::oidc
