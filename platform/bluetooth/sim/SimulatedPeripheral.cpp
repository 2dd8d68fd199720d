/*
 * Wraps a device with one advertising set and registers itself as that device's GATT server
 * delegate. setServices builds the service table that is published with the set, and each write
 * the air lets through is recorded and accepted.
 */
#include "platform/bluetooth/sim/SimulatedPeripheral.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"

namespace platform::bluetooth::sim {

SimulatedPeripheral::SimulatedPeripheral(const std::shared_ptr<Air>& air, const QString& name)
    : SimulatedPeripheral(air->addDevice(name))
{
}

SimulatedPeripheral::SimulatedPeripheral(std::shared_ptr<SimulatedRadio> radio)
    : radio_(std::move(radio)), set_(radio_->createAdvertisingSet())
{
    // From here on the radio calls this object for connections, disconnections and writes.
    radio_->setGattServerDelegate(this);
}

SimulatedPeripheral::~SimulatedPeripheral()
{
    // Unregistered before the set goes, so the radio no longer calls this object once it is
    // destroyed.
    radio_->setGattServerDelegate(nullptr);
    radio_->destroyAdvertisingSet(set_);
}

QUuid SimulatedPeripheral::identifier() const { return radio_->identifier(); }

// Each call builds fresh service and characteristic objects and replaces the whole published
// table.
void SimulatedPeripheral::setServices(const std::vector<DeclaredService>& services)
{
    std::vector<std::shared_ptr<const Service>> table;
    for (const DeclaredService& declared : services) {
        auto service = std::make_shared<MutableService>(declared.uuid, declared.primary);
        Service::Characteristics characteristics;
        for (const DeclaredCharacteristic& c : declared.characteristics)
            characteristics.push_back(std::make_shared<MutableCharacteristic>(c.uuid, c.properties));
        service->setCharacteristics(std::move(characteristics));
        table.push_back(std::move(service));
    }
    radio_->setPublishedServices(set_, std::move(table));
}

bool SimulatedPeripheral::startAdvertising(const AdvertisementData& data) { return radio_->startAdvertising(set_, data); }

void SimulatedPeripheral::stopAdvertising() { radio_->stopAdvertising(set_); }

std::optional<BluetoothError> SimulatedPeripheral::gattServerDidReceiveWrite(SimulatedRadio&,
                                                                             const GattWriteRequest& request)
{
    // Records every write and answers with no error, which accepts it.
    writes_.push_back(request);
    return std::nullopt;
}

} // namespace platform::bluetooth::sim
