#pragma once
// The central role of the local adapter: follows the adapter's state
// (unknown until its first report, which arrives on the main queue shortly
// after it is made), scans for peripherals, connects to them and hears the
// outcome, all reported to its delegate on the main queue. Use it from the
// main thread.
//
// As on the phone, a scan or connection needs the adapter powered on (the
// request is otherwise ignored), and when the adapter leaves poweredOn every
// scan and connection ends with only the state report: no disconnect report
// follows. A manager that goes away ends its scans and connections.
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/RadioStateFollower.h"
#include "platform/foundation/WeakSelf.h"

#include <map>
#include <set>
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
    // The error is none when this side cancelled the connection.
    virtual void centralManagerDidDisconnectPeripheral(CentralManager& /*central*/,
                                                       const std::shared_ptr<Peripheral>& /*peripheral*/,
                                                       const std::optional<BluetoothError>& /*error*/)
    {
    }
};

struct CentralScanOptions {
    // Report a peripheral each time its advertisement is heard, not once
    // per scan.
    bool allowDuplicates = false;
    // Asks the system to alert the user when Bluetooth is off; the desktop
    // has no such alert, so it changes nothing here.
    bool showPowerAlert = false;
};

class CentralManager {
public:
    using ScanOptions = CentralScanOptions;

    explicit CentralManager(std::shared_ptr<Radio> radio = Radio::systemDefault());
    ~CentralManager();
    CentralManager(const CentralManager&) = delete;
    CentralManager& operator=(const CentralManager&) = delete;

    // Not owned; must outlive the manager or be reset first.
    void setDelegate(CentralManagerDelegate* delegate) { delegate_ = delegate; }
    CentralManagerDelegate* delegate() const { return delegate_; }

    ManagerState state() const { return follower_.state(); }
    const std::shared_ptr<Radio>& radio() const { return radio_; }

    // Scans for peripherals that advertise one of `serviceUUIDs` (empty:
    // any). A scan already running is replaced by the new one. Ignored unless
    // the manager knows the adapter is powered on.
    void scanForPeripherals(const std::vector<BluetoothUUID>& serviceUUIDs, ScanOptions options = {});
    void stopScan();
    bool isScanning() const;

    // Connects to a peripheral this manager reported. Ignored unless powered
    // on and the peripheral is disconnected; otherwise the delegate hears
    // didConnect or didFailToConnect. The manager holds the peripheral while
    // it is connecting or connected.
    void connect(const std::shared_ptr<Peripheral>& peripheral);
    // Ends a connection or a connection attempt; the delegate hears
    // didDisconnectPeripheral with no error. Ignored for a peripheral that is
    // not connecting or connected.
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral);

private:
    void onState(ManagerState state);
    void onReport(const ScanReport& report);
    std::shared_ptr<Peripheral> peripheralFor(const QUuid& peer, const std::optional<QString>& name);
    void dropLinks();

    struct Connection {
        std::shared_ptr<Peripheral> peripheral;
        Radio::Token link = 0;
    };

    std::shared_ptr<Radio> radio_;
    CentralManagerDelegate* delegate_ = nullptr;
    std::optional<Radio::Token> scan_;
    bool reportDuplicates_ = false;
    std::set<QUuid> reported_; // peers reported by the current scan
    std::map<QUuid, std::weak_ptr<Peripheral>> known_;
    std::map<QUuid, Connection> connections_;
    platform::WeakSelf<CentralManager> weakSelf_{this};
    RadioStateFollower follower_;
};

} // namespace platform::bluetooth
