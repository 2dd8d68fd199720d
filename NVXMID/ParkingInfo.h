#pragma once
// One registered car of the signed-in employee, as one object of the
// gateway's parking-records answer ("content") describes it. Every field is
// optional and read under the key of its own name only when the value has
// the field's JSON type (GatewayJson.h). Pure value; any thread.
#include <QJsonObject>
#include <QString>
#include <optional>

namespace nvxmid {

struct ParkingInfo {
    std::optional<qint64> no;
    std::optional<QString> carNumber;      // shown in the car field and the picker
    std::optional<QString> carName;
    std::optional<QString> parkingLotCode; // asked for with the car's monthly charges
    std::optional<QString> paymentStatus;

    static ParkingInfo fromJson(const QJsonObject& object);
    bool operator==(const ParkingInfo&) const = default;
};

} // namespace nvxmid
