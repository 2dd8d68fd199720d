#pragma once
// A GATT service: its type, whether it is primary, and its characteristics.
// MutableService is the form a peripheral manager publishes. Main thread.
#include "platform/bluetooth/BluetoothUUID.h"
#include "platform/bluetooth/Characteristic.h"

#include <memory>
#include <vector>

namespace platform::bluetooth {

class Service {
public:
    Service(BluetoothUUID uuid, bool isPrimary) : uuid_(std::move(uuid)), primary_(isPrimary) {}
    virtual ~Service() = default;

    const BluetoothUUID& uuid() const { return uuid_; }
    bool isPrimary() const { return primary_; }
    const std::vector<std::shared_ptr<Characteristic>>& characteristics() const { return characteristics_; }

protected:
    BluetoothUUID uuid_;
    bool primary_;
    std::vector<std::shared_ptr<Characteristic>> characteristics_;
};

class MutableService : public Service {
public:
    using Service::Service;
    void setCharacteristics(std::vector<std::shared_ptr<Characteristic>> characteristics)
    {
        characteristics_ = std::move(characteristics);
    }
};

} // namespace platform::bluetooth
