#pragma once
// The peripheral role of the local adapter: advertises a local name and
// service UUIDs and publishes services in the local GATT database. It learns
// the adapter's state asynchronously (unknown until the first report) and
// calls its delegate on the main queue. Use it from the main thread.
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/RadioStateFollower.h"
#include "platform/foundation/WeakSelf.h"

#include <memory>
#include <optional>
#include <vector>

namespace platform::bluetooth {

class PeripheralManager;

// Implemented by the owner of a peripheral manager. Called on the main queue.
class PeripheralManagerDelegate {
public:
    virtual ~PeripheralManagerDelegate() = default;
    virtual void peripheralManagerDidUpdateState(PeripheralManager& peripheral) = 0;
};

// The delegate's optional part. As on the phone, where a manager calls only
// what its delegate implements, a delegate that also derives from this class
// hears how each start of advertising and each added service ended; for any
// other the manager posts nothing, so an advertising cycle puts no work on
// the main queue. Called on the main queue.
class PeripheralManagerOutcomeDelegate {
public:
    virtual ~PeripheralManagerOutcomeDelegate() = default;
    virtual void peripheralManagerDidStartAdvertising(PeripheralManager& /*peripheral*/,
                                                      const std::optional<BluetoothError>& /*error*/)
    {
    }
    virtual void peripheralManagerDidAddService(PeripheralManager& /*peripheral*/, const Service& /*service*/,
                                                const std::optional<BluetoothError>& /*error*/)
    {
    }
};

class PeripheralManager {
public:
    explicit PeripheralManager(std::shared_ptr<Radio> radio = Radio::systemDefault());
    ~PeripheralManager();
    PeripheralManager(const PeripheralManager&) = delete;
    PeripheralManager& operator=(const PeripheralManager&) = delete;

    // Not owned; must outlive the manager or be reset first.
    void setDelegate(PeripheralManagerDelegate* delegate);
    PeripheralManagerDelegate* delegate() const { return delegate_; }

    ManagerState state() const { return follower_.state(); }
    // Whether an advertisement of this manager is on the air right now.
    bool isAdvertising() const;

    // Refused (the delegate hears why) unless the manager knows the adapter
    // is powered on and nothing of this manager is being advertised.
    // Neither form allocates once the manager has advertised as many UUIDs.
    void startAdvertising(const QString& localName, const std::vector<BluetoothUUID>& serviceUUIDs);
    void startAdvertising(const QString& localName, const BluetoothUUID& serviceUUID);
    void stopAdvertising();

    // Publishes a service; the delegate hears the outcome. Refused when not
    // powered on or when the service has no type.
    void add(std::shared_ptr<MutableService> service);
    void removeAllServices();
    const std::vector<std::shared_ptr<MutableService>>& services() const { return services_; }

    const std::shared_ptr<Radio>& radio() const { return radio_; }

private:
    void onState(ManagerState state);
    void start();
    void publish();
    // Runs `call` on the main queue unless the manager is gone by then.
    void later(std::function<void(PeripheralManager&)> call);

    std::shared_ptr<Radio> radio_;
    Radio::Token set_;
    std::vector<std::shared_ptr<MutableService>> services_;
    PeripheralManagerDelegate* delegate_ = nullptr;
    PeripheralManagerOutcomeDelegate* outcomes_ = nullptr; // the delegate's optional part, when it has one
    AdvertisementData advertised_; // kept, so a new start reuses its storage
    RadioStateFollower follower_;
    platform::WeakSelf<PeripheralManager> weakSelf_{this};
};

} // namespace platform::bluetooth
