/*
 * Reads the gateway's location and related build settings from the main bundle on every call. A
 * missing text setting becomes an empty string, except the version, which stays absent.
 */
#include "NVXMID/URLList.h"

#include "platform/foundation/Bundle.h"

namespace nvxmid {

QString gatewayHost()
{
    return platform::Bundle::main()->string(QStringLiteral("GatewayHost")).value_or(QString());
}

QStringList photoOrigins()
{
    QStringList origins;
    for (const QVariant& entry : platform::Bundle::main()->object(QStringLiteral("PhotoOrigins")).toList())
        if (entry.typeId() == QMetaType::QString) origins << entry.toString();
    return origins;
}

QString gatewayClientID()
{
    return platform::Bundle::main()->string(QStringLiteral("GatewayClientID")).value_or(QString());
}

QString employeeMailDomain()
{
    return platform::Bundle::main()->string(QStringLiteral("EmployeeMailDomain")).value_or(QString());
}

std::optional<QString> appVersion()
{
    return platform::Bundle::main()->string(QStringLiteral("CFBundleShortVersionString"));
}

} // namespace nvxmid
