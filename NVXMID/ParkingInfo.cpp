/*
 * Builds one car record from one object of the parking-records answer, reading its five keys
 * through the optional readers of GatewayJson.h.
 */
#include "NVXMID/ParkingInfo.h"

#include "NVXMID/GatewayJson.h"

namespace nvxmid {

ParkingInfo ParkingInfo::fromJson(const QJsonObject& object)
{
    return ParkingInfo{
        optionalInteger(object, QStringLiteral("no")),
        optionalString(object, QStringLiteral("carNumber")),
        optionalString(object, QStringLiteral("carName")),
        optionalString(object, QStringLiteral("parkingLotCode")),
        optionalString(object, QStringLiteral("paymentStatus")),
    };
}

} // namespace nvxmid
