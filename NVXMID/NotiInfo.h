#pragma once
// One notice, as one object of the gateway's notice-list answer ("content")
// describes it. Every field is optional and read under the key of its own
// name only when the value has the field's JSON type (GatewayJson.h); texts
// are kept as received (dates are not parsed). Pure value; any thread.
#include <QJsonObject>
#include <QString>
#include <optional>

namespace nvxmid {

struct NotiInfo {
    std::optional<qint64> rowNum;
    std::optional<QString> content; // the body, HTML
    std::optional<qint64> prevID;
    std::optional<qint64> id;
    std::optional<qint64> nextID;
    std::optional<QString> title;
    std::optional<bool> topYn;
    std::optional<QString> createUser;
    std::optional<QString> updateDt;
    std::optional<QString> createDt;
    std::optional<QString> updateUser; // the author

    static NotiInfo fromJson(const QJsonObject& object);
    bool operator==(const NotiInfo&) const = default;
};

} // namespace nvxmid
