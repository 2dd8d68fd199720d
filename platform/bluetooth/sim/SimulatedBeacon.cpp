/*
 * Puts a beacon on the air as a device of its own with one advertising set, made in the
 * constructor and started at once. The air is held weakly, so placing or moving the beacon does
 * nothing once the air is gone, while the radio it holds stays usable.
 */
#include "platform/bluetooth/sim/SimulatedBeacon.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"

namespace platform::bluetooth::sim {

SimulatedBeacon::SimulatedBeacon(const std::shared_ptr<Air>& air, BeaconAdvertisement advertisement,
                                 const QString& name)
    : air_(air), advertisement_(advertisement), radio_(air->addDevice(name)), set_(radio_->createAdvertisingSet())
{
    switchOn();
}

// Only the set is destroyed; the device itself is not taken off the air here.
SimulatedBeacon::~SimulatedBeacon() { radio_->destroyAdvertisingSet(set_); }

QUuid SimulatedBeacon::identifier() const { return radio_->identifier(); }

void SimulatedBeacon::placeInRange(const QUuid& device, int rssi)
{
    if (auto air = air_.lock()) air->setSignalStrength(identifier(), device, rssi);
}

void SimulatedBeacon::moveOutOfRange(const QUuid& device)
{
    if (auto air = air_.lock()) air->setSignalStrength(identifier(), device, Air::outOfRange);
}

void SimulatedBeacon::switchOn()
{
    AdvertisementData data;
    // The advertisement holds the beacon's manufacturer data and nothing else.
    data.manufacturerData = advertisement_.toManufacturerData();
    radio_->startAdvertising(set_, data);
}

void SimulatedBeacon::switchOff() { radio_->stopAdvertising(set_); }

bool SimulatedBeacon::isOn() const { return radio_->isAdvertising(set_); }

} // namespace platform::bluetooth::sim
