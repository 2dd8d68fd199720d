#pragma once
// A proximity beacon on the simulated air: a device that advertises the
// beacon advertisement (BeaconAdvertisement.h) from the moment it is made
// until it is switched off or destroyed. Tests place it in or out of range
// of a device by the signal strength between the two; the simulated
// location service hears it through that device.
//
// Thread-safe like the air.
#include "platform/bluetooth/BeaconAdvertisement.h"

#include <QUuid>
#include <memory>

namespace platform::bluetooth::sim {

class Air;
class SimulatedRadio;

class SimulatedBeacon {
public:
    // A signal strength a beacon a metre or two away gives.
    static constexpr int nearSignalStrength = -65;

    SimulatedBeacon(const std::shared_ptr<Air>& air, BeaconAdvertisement advertisement,
                    const QString& name = QStringLiteral("beacon"));
    ~SimulatedBeacon();
    SimulatedBeacon(const SimulatedBeacon&) = delete;
    SimulatedBeacon& operator=(const SimulatedBeacon&) = delete;

    const std::shared_ptr<SimulatedRadio>& radio() const { return radio_; }
    QUuid identifier() const;
    const BeaconAdvertisement& advertisement() const { return advertisement_; }

    // Within reach of `device`, at this signal strength.
    void placeInRange(const QUuid& device, int rssi = nearSignalStrength);
    // Out of reach of `device`.
    void moveOutOfRange(const QUuid& device);

    void switchOn();
    void switchOff();
    bool isOn() const;

private:
    std::weak_ptr<Air> air_;
    BeaconAdvertisement advertisement_;
    std::shared_ptr<SimulatedRadio> radio_;
    quint64 set_ = 0;
};

} // namespace platform::bluetooth::sim
