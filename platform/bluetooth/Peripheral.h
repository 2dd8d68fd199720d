#pragma once
// A remote peripheral as the central role sees it: its identifier, name,
// connection state and discovered services, and the delegate that hears the
// outcome of requests made to it. Central managers make these; the GATT
// client requests come with connections. Main thread.
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/Service.h"

#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace platform::bluetooth {

class Peripheral;

// Implemented by whoever talks to a peripheral. Called on the main queue.
class PeripheralDelegate {
public:
    virtual ~PeripheralDelegate() = default;
    virtual void peripheralDidDiscoverServices(Peripheral& /*peripheral*/,
                                               const std::optional<BluetoothError>& /*error*/)
    {
    }
    virtual void peripheralDidDiscoverCharacteristics(Peripheral& /*peripheral*/, Service& /*service*/,
                                                      const std::optional<BluetoothError>& /*error*/)
    {
    }
    virtual void peripheralDidReadRSSI(Peripheral& /*peripheral*/, int /*rssi*/,
                                       const std::optional<BluetoothError>& /*error*/)
    {
    }
    virtual void peripheralDidWriteValue(Peripheral& /*peripheral*/, Characteristic& /*characteristic*/,
                                         const std::optional<BluetoothError>& /*error*/)
    {
    }
};

class Peripheral {
public:
    enum class State { disconnected, connecting, connected, disconnecting };

    Peripheral(QUuid identifier, std::optional<QString> name) : identifier_(identifier), name_(std::move(name)) {}

    QUuid identifier() const { return identifier_; }
    // The identifier as the canonical upper-case 36-character text.
    QString identifierString() const { return identifier_.toString(QUuid::WithoutBraces).toUpper(); }
    const std::optional<QString>& name() const { return name_; }
    State state() const { return state_; }
    const std::vector<std::shared_ptr<Service>>& services() const { return services_; }

    // Not owned.
    void setDelegate(PeripheralDelegate* delegate) { delegate_ = delegate; }
    PeripheralDelegate* delegate() const { return delegate_; }

private:
    QUuid identifier_;
    std::optional<QString> name_;
    State state_ = State::disconnected;
    std::vector<std::shared_ptr<Service>> services_;
    PeripheralDelegate* delegate_ = nullptr;
};

} // namespace platform::bluetooth
