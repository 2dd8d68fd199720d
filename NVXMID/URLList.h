#pragma once
// The gateway's endpoint table, and the build settings that locate the
// gateway. Every screen that calls the gateway holds its own copy with the
// defaults; REST addresses are baseURL followed directly by a path (plain
// text joining, no separator added). Pure value; any thread.
#include <QString>
#include <QStringList>
#include <optional>

namespace nvxmid {

// Scheme, host and port of the gateway, no trailing slash: the bundle's
// "GatewayHost" (empty when the bundle has none).
QString gatewayHost();
// The origins (scheme, host and optional port) the ID photo may be
// downloaded from besides the gateway's own: the text entries of the
// bundle's "PhotoOrigins" list, empty when there is none.
QStringList photoOrigins();
// The client identifier the gateway knows the app by: "GatewayClientID".
QString gatewayClientID();
// The company's mail domain: an e-mail that contains it belongs to an
// employee. "EmployeeMailDomain" (empty when the bundle has none).
QString employeeMailDomain();
// The app's version: "CFBundleShortVersionString" of the main bundle when it
// is text.
std::optional<QString> appVersion();

struct URLList {
    QString baseURL = gatewayHost() + QStringLiteral("/etc-lumeta-pub");
    QString getUser = QStringLiteral("/back/hr/employee/login-user-info");
    QString getGate = QStringLiteral("/back/gate/admin/gate_auth");
    QString getNoti = QStringLiteral("/back/hr/notice/list");
    QString getNotiDetail = QStringLiteral("/back/hr/notice/find-by-id/");
    QString setInstall = QStringLiteral("/back/auth/mobileid/confirm-install");
    QString getParkingCost = QStringLiteral("/back/parking/cost/find");
    QString getParkingNumber = QStringLiteral("/back/parking/parking/find-by-employee-number");
    QString getCost = QStringLiteral("/back/parking/cost/find");
};

} // namespace nvxmid
