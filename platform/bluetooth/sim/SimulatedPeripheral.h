#pragma once
// A simulated peripheral with a GATT server, the way a door reader or any
// other peer offers services to a central: it declares its GATT table,
// advertises, and receives write requests, which it records and accepts.
// Subclasses override gattServerDidReceiveWrite to decide for themselves
// (and may call this class's to keep the record). Failures are injected on
// radio() (setNextConnectResponse, setNextWriteResponse,
// setDisconnectAfterWrites, simulateGattDisconnection, simulatePowerOff).
//
//   SimulatedPeripheral reader(air, "reader");
//   reader.setServices({{readerService, {{block1, CharacteristicProperty::write},
//                                        {block2, CharacteristicProperty::write}}}});
//   reader.startAdvertising({"reader", {readerService}});
//
// Main thread.
#include "platform/bluetooth/AdvertisementData.h"
#include "platform/bluetooth/Service.h"
#include "platform/bluetooth/sim/GattServerDelegate.h"

#include <memory>
#include <vector>

namespace platform::bluetooth::sim {

class Air;
class SimulatedRadio;

class SimulatedPeripheral : public GattServerDelegate {
public:
    struct DeclaredCharacteristic {
        BluetoothUUID uuid;
        CharacteristicProperties properties;
    };
    struct DeclaredService {
        BluetoothUUID uuid;
        std::vector<DeclaredCharacteristic> characteristics;
        bool primary = true;
    };

    // Joins `air` as a new device named `name`.
    SimulatedPeripheral(const std::shared_ptr<Air>& air, const QString& name);
    // Serves on a device that already exists.
    explicit SimulatedPeripheral(std::shared_ptr<SimulatedRadio> radio);
    ~SimulatedPeripheral() override;
    SimulatedPeripheral(const SimulatedPeripheral&) = delete;
    SimulatedPeripheral& operator=(const SimulatedPeripheral&) = delete;

    const std::shared_ptr<SimulatedRadio>& radio() const { return radio_; }
    QUuid identifier() const;

    // Replaces the GATT table. A service without characteristics is served
    // with an empty list.
    void setServices(const std::vector<DeclaredService>& services);
    // Puts `data` on the air (replacing what this peripheral advertised).
    // False when the radio is not powered on.
    bool startAdvertising(const AdvertisementData& data);
    void stopAdvertising();

    // The writes it accepted, oldest first.
    const std::vector<GattWriteRequest>& writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }

    std::optional<BluetoothError> gattServerDidReceiveWrite(SimulatedRadio& server,
                                                            const GattWriteRequest& request) override;

private:
    std::shared_ptr<SimulatedRadio> radio_;
    quint64 set_ = 0;
    std::vector<GattWriteRequest> writes_;
};

} // namespace platform::bluetooth::sim
