#pragma once
// One simulated device's Bluetooth adapter on a sim::Air: the stateful fake
// behind the managers. Tests and sandbox peers drive it with the Simulate...
// and SetNext... verbs (adapter switched off, a connection refused, a write
// that fails, ...); the managers on top run unchanged. Thread-safe (it shares
// its air's lock); the central-role and GATT calls of Radio, and scans that
// report duplicates (their repeats run on a main-thread timer), are started
// and stopped on the main thread, like every manager call.
//
// As a GATT server the device serves the services published through its
// advertising sets, and tells its GattServerDelegate (if any) of
// connections and writes.
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/sim/GattServerDelegate.h"
#include "platform/foundation/ObserverList.h"

#include <atomic>
#include <map>
#include <mutex>

namespace platform::dispatch {
class Timer;
}

namespace platform::bluetooth::sim {

class Air;

class SimulatedRadio : public Radio, public std::enable_shared_from_this<SimulatedRadio> {
public:
    // Use Air::addDevice.
    SimulatedRadio(std::weak_ptr<Air> air, std::shared_ptr<std::recursive_mutex> mutex, QUuid identifier,
                   QString name, ManagerState initial);

    QString name() const { return name_; }

    // Radio
    QUuid identifier() const override { return id_; }
    ManagerState state() const override;
    Token addStateObserver(std::function<void(ManagerState)> observer) override;
    void removeStateObserver(Token token) override;
    Token createAdvertisingSet() override;
    void destroyAdvertisingSet(Token set) override;
    bool startAdvertising(Token set, const AdvertisementData& data) override;
    void stopAdvertising(Token set) override;
    bool isAdvertising(Token set) const override;
    void setPublishedServices(Token set, std::vector<std::shared_ptr<const Service>> services) override;
    std::optional<Token> startScan(const ScanOptions& options,
                                   std::function<void(const ScanReport&)> onReport) override;
    void stopScan(Token scan) override;
    bool isScanning(Token scan) const override;
    std::optional<Token> connect(const QUuid& peer, LinkEvents events) override;
    void disconnect(Token link) override;
    void discoverServices(Token link,
                          std::function<void(std::vector<GattService>, std::optional<BluetoothError>)> done) override;
    void discoverCharacteristics(
        Token link, quint64 service,
        std::function<void(std::vector<GattCharacteristic>, std::optional<BluetoothError>)> done) override;
    void readRSSI(Token link, std::function<void(int, std::optional<BluetoothError>)> done) override;
    void writeCharacteristic(Token link, quint64 characteristic, const QByteArray& value, bool withResponse,
                             std::function<void(std::optional<BluetoothError>)> done) override;

    // The adapter changes state; observers (the managers) hear of it. Leaving
    // poweredOn ends this device's advertisements, scans and links (each
    // peer hears a connection timeout) and empties its GATT database, as the
    // phone's stack does.
    void simulateStateChange(ManagerState state);
    void simulatePowerOff() { simulateStateChange(ManagerState::poweredOff); }
    void simulatePowerOn() { simulateStateChange(ManagerState::poweredOn); }

    // Puts exactly `payload` (AD structures) on the air for `set`, as a
    // device relaying another air's advertisement does (sim/AirLink.h).
    // False when the payload does not parse or startAdvertising would fail.
    bool startAdvertisingOctets(Token set, const QByteArray& payload);

    // Every service published through any advertising set, in order.
    std::vector<std::shared_ptr<const Service>> publishedServices() const;
    bool isAnyScanRunning() const;

    // GATT server. Not owned; must outlive the device or be reset first.
    // Main thread.
    void setGattServerDelegate(GattServerDelegate* delegate);

    // Failure injection for this device as the peripheral of a link. Each
    // SetNext... answer is used once.
    // The next connection attempt to this device fails with `error`.
    void setNextConnectResponse(BluetoothError error);
    // The next write to this device is refused with `error` (its delegate
    // does not see it).
    void setNextWriteResponse(BluetoothError error);
    // After answering the `writes`-th write of a link, this device ends that
    // link (the central hears peripheralDisconnected). None: never.
    void setDisconnectAfterWrites(std::optional<int> writes);
    // This device ends every link it serves now.
    void simulateGattDisconnection();

    // The devices linked with this one now (connected, either role).
    std::vector<QUuid> connectedPeers() const;

private:
    friend class Air;
    bool start(Token set, const AdvertisementData& data, const std::optional<QByteArray>& payload);
    struct AdvertisingSet {
        std::optional<quint64> transmission; // serial of what is on the air
        std::vector<std::shared_ptr<const Service>> services;
    };
    struct Scan {
        ScanOptions options;
        std::function<void(const ScanReport&)> onReport;
        std::atomic<bool> active{true};
        std::shared_ptr<platform::dispatch::Timer> repeat; // duplicate reports
    };
    // Hears again, every advertising interval, what is on the air for a scan
    // that reports duplicates. Main thread.
    void repeatReports(const std::shared_ptr<Scan>& scan);
    static void endRepeats(const std::shared_ptr<Scan>& scan);
    // Posts a report of each advertisement on the air now that `scan` wants. Air lock held.
    void hearOnAirLocked(Air& air, const std::shared_ptr<Scan>& scan);
    // The link `link` when this device is its central and it is connected. Air lock held.
    bool centralOfLocked(Air& air, Token link, QUuid* peer) const;
    // Runs `serve` on the main queue with the link's server, while `link` is
    // a connected link whose central is this device; without the air's lock.
    void serveOnLink(Token link, std::function<void(Air&, SimulatedRadio& server)> serve);
    // Server side, on the main thread.
    void serverConnected(const QUuid& central);
    void serverDisconnected(const QUuid& central);
    std::optional<BluetoothError> serveWrite(Air& air, quint64 link, const QUuid& central, quint64 handle,
                                             const QByteArray& value, bool withResponse, bool* endLink);
    bool wants(const Scan& scan, const AdvertisementData& data) const;
    // Posts a report of `payload` from `peer` to every running scan that wants it. Air lock held.
    void hearLocked(const QUuid& peer, const AdvertisementData& data, const QByteArray& payload, int rssi);

    std::weak_ptr<Air> air_;
    std::shared_ptr<std::recursive_mutex> mutex_; // the air's lock
    QUuid id_;
    QString name_;
    ManagerState state_;
    Token nextToken_ = 1;
    platform::ObserverList<ManagerState> stateObservers_;
    std::map<Token, AdvertisingSet> sets_;
    std::map<Token, std::shared_ptr<Scan>> scans_;
    GattServerDelegate* gattDelegate_ = nullptr;
    std::optional<BluetoothError> nextConnectResponse_;
    std::optional<BluetoothError> nextWriteResponse_;
    std::optional<int> disconnectAfterWrites_;
};

} // namespace platform::bluetooth::sim
