#pragma once
// The proximity-beacon advertisement: what a beacon at a door puts in its
// manufacturer data (company 0x004C, type 0x02, length 0x15, then the
// proximity UUID, major and minor, most significant octet first, and the
// measured power, the signal strength in dBm at one metre). Value type; any
// thread.
#include <QByteArray>
#include <QUuid>
#include <optional>

namespace platform::bluetooth {

struct BeaconAdvertisement {
    QUuid proximityUUID;
    quint16 major = 0;
    quint16 minor = 0;
    qint8 measuredPower = -59;

    QByteArray toManufacturerData() const;
    // None for manufacturer data of any other form.
    static std::optional<BeaconAdvertisement> fromManufacturerData(const QByteArray& data);

    friend bool operator==(const BeaconAdvertisement&, const BeaconAdvertisement&) = default;
};

} // namespace platform::bluetooth
