/*
 * Turns one object from the notice list into a NotiInfo, giving each field an empty optional when
 * its key is missing.
 */
#include "NVXMID/NotiInfo.h"

#include "NVXMID/GatewayJson.h"

namespace nvxmid {

NotiInfo NotiInfo::fromJson(const QJsonObject& object)
{
    // The initializer is positional, so its order must follow the field order in NotiInfo.h.
    // Swapping two fields of the same type, such as prevID and nextID, would still compile but
    // would fill the wrong field.
    return NotiInfo{
        optionalInteger(object, QStringLiteral("rowNum")),
        optionalString(object, QStringLiteral("content")),
        optionalInteger(object, QStringLiteral("prevID")),
        optionalInteger(object, QStringLiteral("id")),
        optionalInteger(object, QStringLiteral("nextID")),
        optionalString(object, QStringLiteral("title")),
        optionalBool(object, QStringLiteral("topYn")),
        optionalString(object, QStringLiteral("createUser")),
        optionalString(object, QStringLiteral("updateDt")),
        optionalString(object, QStringLiteral("createDt")),
        optionalString(object, QStringLiteral("updateUser")),
    };
}

} // namespace nvxmid
