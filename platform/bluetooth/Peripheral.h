#pragma once
// A remote peripheral as the central role sees it: its identifier, name,
// connection state and discovered services, the GATT requests made to it,
// and the delegate that hears their outcome. A CentralManager makes these
// from scan reports (one object per peer while someone holds it) and
// connects them; requests are answered only while connected.
//
// Threads: the request operations (discoverServices, discoverCharacteristics,
// readRSSI, writeValue) may be called from any thread; each is handed to the
// main queue and issued there, in call order. Everything else, and every
// delegate callback, is on the main thread.
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/Service.h"

#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace platform::bluetooth {

class CentralManager;
class Peripheral;

// Implemented by whoever talks to a peripheral. Called on the main queue.
class PeripheralDelegate {
public:
    virtual ~PeripheralDelegate() = default;
    // peripheral.services() holds what was found (none after an error).
    virtual void peripheralDidDiscoverServices(Peripheral& /*peripheral*/,
                                               const std::optional<BluetoothError>& /*error*/)
    {
    }
    // service.characteristics() holds what was found.
    virtual void peripheralDidDiscoverCharacteristics(Peripheral& /*peripheral*/, Service& /*service*/,
                                                      const std::optional<BluetoothError>& /*error*/)
    {
    }
    virtual void peripheralDidReadRSSI(Peripheral& /*peripheral*/, int /*rssi*/,
                                       const std::optional<BluetoothError>& /*error*/)
    {
    }
    // The answer to a write with response.
    virtual void peripheralDidWriteValue(Peripheral& /*peripheral*/, Characteristic& /*characteristic*/,
                                         const std::optional<BluetoothError>& /*error*/)
    {
    }
};

class Peripheral : public std::enable_shared_from_this<Peripheral> {
public:
    enum class State { disconnected, connecting, connected, disconnecting };
    enum class WriteType { withResponse, withoutResponse };
    using Services = std::vector<std::shared_ptr<Service>>;

    // A peripheral that no central manager knows never answers a request.
    // Central managers make theirs; tests may make one to call a delegate.
    Peripheral(QUuid identifier, std::optional<QString> name);
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    QUuid identifier() const { return identifier_; }
    // The identifier as the canonical upper-case 36-character text.
    QString identifierString() const { return identifier_.toString(QUuid::WithoutBraces).toUpper(); }
    const std::optional<QString>& name() const { return name_; }
    State state() const { return state_; }
    // None until a service discovery on the current connection succeeded; a
    // discovery replaces it with what it found (an empty list when nothing
    // matched), keeping the objects of services it found before.
    const std::optional<Services>& services() const { return services_; }

    // Not owned; must outlive the peripheral or be reset first.
    void setDelegate(PeripheralDelegate* delegate) { delegate_ = delegate; }
    PeripheralDelegate* delegate() const { return delegate_; }

    // Discovers the services of the given types (none: all of them).
    void discoverServices(std::optional<std::vector<BluetoothUUID>> serviceUUIDs = std::nullopt);
    // Discovers the characteristics of the given types (none: all of them)
    // of one of this peripheral's discovered services.
    void discoverCharacteristics(std::optional<std::vector<BluetoothUUID>> characteristicUUIDs,
                                 std::shared_ptr<Service> service);
    // Reads the signal strength of the link.
    void readRSSI();
    // Writes `value` into a discovered characteristic. A write with response
    // is answered by peripheralDidWriteValue; one without is not answered.
    void writeValue(QByteArray value, std::shared_ptr<Characteristic> characteristic, WriteType type);

private:
    friend class CentralManager;
    // Runs `request` on the main queue with this peripheral's live link.
    void onLink(std::function<void(Peripheral&, Radio&, Radio::Token)> request);
    void attach(std::shared_ptr<Radio> radio);
    void linkUp(Radio::Token link);
    void linkDown();

    QUuid identifier_;
    std::optional<QString> name_;
    State state_ = State::disconnected;
    std::optional<Services> services_;
    PeripheralDelegate* delegate_ = nullptr;
    std::shared_ptr<Radio> radio_;
    std::optional<Radio::Token> link_;
};

} // namespace platform::bluetooth
