#pragma once
// The central role of the local adapter. For now it follows the adapter's
// state (unknown until its first report, which arrives on the main queue
// shortly after it is made) and reports it to its delegate; scanning and
// connections build on the same radio. Use it from the main thread.
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/RadioStateFollower.h"

#include <memory>
#include <optional>

namespace platform::bluetooth {

class CentralManager;

// Implemented by the owner of a central manager. Called on the main queue.
class CentralManagerDelegate {
public:
    virtual ~CentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
    virtual void centralManagerDidDiscover(CentralManager& /*central*/, const std::shared_ptr<Peripheral>& /*peripheral*/,
                                           const AdvertisementData& /*advertisement*/, int /*rssi*/)
    {
    }
    virtual void centralManagerDidConnect(CentralManager& /*central*/, const std::shared_ptr<Peripheral>& /*peripheral*/)
    {
    }
    virtual void centralManagerDidFailToConnect(CentralManager& /*central*/,
                                                const std::shared_ptr<Peripheral>& /*peripheral*/,
                                                const std::optional<BluetoothError>& /*error*/)
    {
    }
    virtual void centralManagerDidDisconnectPeripheral(CentralManager& /*central*/,
                                                       const std::shared_ptr<Peripheral>& /*peripheral*/,
                                                       const std::optional<BluetoothError>& /*error*/)
    {
    }
};

class CentralManager {
public:
    explicit CentralManager(std::shared_ptr<Radio> radio = Radio::systemDefault());
    CentralManager(const CentralManager&) = delete;
    CentralManager& operator=(const CentralManager&) = delete;

    // Not owned; must outlive the manager or be reset first.
    void setDelegate(CentralManagerDelegate* delegate) { delegate_ = delegate; }
    CentralManagerDelegate* delegate() const { return delegate_; }

    ManagerState state() const { return follower_.state(); }
    const std::shared_ptr<Radio>& radio() const { return radio_; }

private:
    std::shared_ptr<Radio> radio_;
    CentralManagerDelegate* delegate_ = nullptr;
    RadioStateFollower follower_;
};

} // namespace platform::bluetooth
