#pragma once
// One simulated device's Bluetooth adapter on a sim::Air: the stateful fake
// behind the managers. Tests and sandbox peers drive it with the Simulate...
// verbs (adapter switched off, unauthorised, ...); the managers on top run
// unchanged. Thread-safe (it shares its air's lock).
#include "platform/bluetooth/Radio.h"
#include "platform/foundation/ObserverList.h"

#include <atomic>
#include <map>
#include <mutex>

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

    // The adapter changes state; observers (the managers) hear of it. Leaving
    // poweredOn ends this device's advertisements and scans and empties its
    // GATT database, as the phone's stack does.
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
    };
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
};

} // namespace platform::bluetooth::sim
