#pragma once
// A GATT service: its type, whether it is primary, and its characteristics.
// MutableService is the form a local GATT server publishes; a peripheral's
// discovered services are plain ones that its Peripheral made and fills in
// when their characteristics are discovered. Main thread.
#include "platform/bluetooth/BluetoothUUID.h"
#include "platform/bluetooth/Characteristic.h"

#include <memory>
#include <optional>
#include <vector>

namespace platform::bluetooth {

class Service {
public:
    using Characteristics = std::vector<std::shared_ptr<Characteristic>>;

    Service(BluetoothUUID uuid, bool isPrimary) : uuid_(std::move(uuid)), primary_(isPrimary) {}
    virtual ~Service() = default;

    const BluetoothUUID& uuid() const { return uuid_; }
    bool isPrimary() const { return primary_; }
    // None until characteristics were set (a local service) or discovered (a
    // peripheral's); a discovery that fails leaves the list as it was.
    const std::optional<Characteristics>& characteristics() const { return characteristics_; }

protected:
    friend class Peripheral;
    BluetoothUUID uuid_;
    bool primary_;
    std::optional<Characteristics> characteristics_;
    quint64 handle_ = 0; // the backend's name for it on the link it was discovered on
};

class MutableService : public Service {
public:
    using Service::Service;
    void setCharacteristics(Characteristics characteristics) { characteristics_ = std::move(characteristics); }
};

} // namespace platform::bluetooth
