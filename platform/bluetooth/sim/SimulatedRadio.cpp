#include "platform/bluetooth/sim/SimulatedRadio.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>

namespace platform::bluetooth::sim {

using platform::dispatch::DispatchQueue;

SimulatedRadio::SimulatedRadio(std::weak_ptr<Air> air, std::shared_ptr<std::recursive_mutex> mutex, QUuid identifier,
                               QString name, ManagerState initial)
    : air_(std::move(air)), mutex_(std::move(mutex)), id_(identifier), name_(std::move(name)), state_(initial)
{
}

ManagerState SimulatedRadio::state() const
{
    std::lock_guard lock(*mutex_);
    return state_;
}

Radio::Token SimulatedRadio::addStateObserver(std::function<void(ManagerState)> observer)
{
    std::lock_guard lock(*mutex_);
    return stateObservers_.add(std::move(observer));
}

void SimulatedRadio::removeStateObserver(Token token)
{
    std::lock_guard lock(*mutex_);
    stateObservers_.remove(token);
}

Radio::Token SimulatedRadio::createAdvertisingSet()
{
    std::lock_guard lock(*mutex_);
    const Token token = nextToken_++;
    sets_.emplace(token, AdvertisingSet{});
    return token;
}

void SimulatedRadio::destroyAdvertisingSet(Token set)
{
    stopAdvertising(set);
    std::lock_guard lock(*mutex_);
    sets_.erase(set);
}

bool SimulatedRadio::startAdvertising(Token set, const AdvertisementData& data) { return start(set, data, std::nullopt); }

bool SimulatedRadio::startAdvertisingOctets(Token set, const QByteArray& payload)
{
    const auto data = AdvertisementData::decode(payload);
    return data && start(set, *data, payload);
}

bool SimulatedRadio::start(Token set, const AdvertisementData& data, const std::optional<QByteArray>& payload)
{
    std::vector<Air::Notification> notifications;
    auto air = air_.lock();
    {
        std::lock_guard lock(*mutex_);
        auto it = sets_.find(set);
        if (!air || it == sets_.end() || state_ != ManagerState::poweredOn) return false;
        if (it->second.transmission) air->endLocked(*it->second.transmission, notifications);
        it->second.transmission = air->beginLocked(*this, data, notifications, payload).serial;
    }
    air->notify(notifications);
    return true;
}

void SimulatedRadio::stopAdvertising(Token set)
{
    std::vector<Air::Notification> notifications;
    auto air = air_.lock();
    {
        std::lock_guard lock(*mutex_);
        auto it = sets_.find(set);
        if (it == sets_.end() || !it->second.transmission) return;
        if (air) air->endLocked(*it->second.transmission, notifications);
        it->second.transmission.reset();
    }
    if (air) air->notify(notifications);
}

bool SimulatedRadio::isAdvertising(Token set) const
{
    std::lock_guard lock(*mutex_);
    auto it = sets_.find(set);
    return it != sets_.end() && it->second.transmission.has_value();
}

void SimulatedRadio::setPublishedServices(Token set, std::vector<std::shared_ptr<const Service>> services)
{
    std::lock_guard lock(*mutex_);
    auto it = sets_.find(set);
    if (it != sets_.end()) it->second.services = std::move(services);
}

std::vector<std::shared_ptr<const Service>> SimulatedRadio::publishedServices() const
{
    std::lock_guard lock(*mutex_);
    std::vector<std::shared_ptr<const Service>> out;
    for (const auto& [token, set] : sets_) out.insert(out.end(), set.services.begin(), set.services.end());
    return out;
}

bool SimulatedRadio::wants(const Scan& scan, const AdvertisementData& data) const
{
    if (scan.options.services.empty()) return true;
    return std::any_of(data.serviceUUIDs.begin(), data.serviceUUIDs.end(), [&](const BluetoothUUID& uuid) {
        return std::find(scan.options.services.begin(), scan.options.services.end(), uuid)
            != scan.options.services.end();
    });
}

void SimulatedRadio::hearLocked(const QUuid& peer, const AdvertisementData& data, const QByteArray& payload, int rssi)
{
    if (state_ != ManagerState::poweredOn) return;
    for (const auto& [token, scan] : scans_) {
        if (!scan->active || !wants(*scan, data)) continue;
        std::weak_ptr<Scan> weak = scan;
        DispatchQueue::main().async([weak, report = ScanReport{peer, payload, rssi}] {
            auto s = weak.lock();
            if (s && s->active) s->onReport(report);
        });
    }
}

std::optional<Radio::Token> SimulatedRadio::startScan(const ScanOptions& options,
                                                      std::function<void(const ScanReport&)> onReport)
{
    auto air = air_.lock();
    std::lock_guard lock(*mutex_);
    if (!air || state_ != ManagerState::poweredOn) return std::nullopt;
    const Token token = nextToken_++;
    auto scan = std::make_shared<Scan>();
    scan->options = options;
    scan->onReport = std::move(onReport);
    scans_.emplace(token, scan);
    // What is already on the air is heard at the scan's first window.
    std::lock_guard airLock(*air->mutex_);
    for (const auto& [serial, t] : air->live_) {
        if (t.device == id_ || !wants(*scan, t.data)) continue;
        std::weak_ptr<Scan> weak = scan;
        DispatchQueue::main().async(
            [weak, report = ScanReport{t.device, t.payload, air->signalStrength(t.device, id_)}] {
                auto s = weak.lock();
                if (s && s->active) s->onReport(report);
            });
    }
    return token;
}

void SimulatedRadio::stopScan(Token scan)
{
    std::lock_guard lock(*mutex_);
    auto it = scans_.find(scan);
    if (it == scans_.end()) return;
    it->second->active = false;
    scans_.erase(it);
}

bool SimulatedRadio::isScanning(Token scan) const
{
    std::lock_guard lock(*mutex_);
    return scans_.count(scan) > 0;
}

bool SimulatedRadio::isAnyScanRunning() const
{
    std::lock_guard lock(*mutex_);
    return !scans_.empty();
}

void SimulatedRadio::simulateStateChange(ManagerState state)
{
    std::vector<Air::Notification> notifications;
    std::vector<std::function<void(ManagerState)>> observers;
    auto air = air_.lock();
    {
        std::lock_guard lock(*mutex_);
        if (state_ == state) return;
        state_ = state;
        if (state != ManagerState::poweredOn) {
            for (auto& [token, set] : sets_) {
                if (set.transmission && air) air->endLocked(*set.transmission, notifications);
                set.transmission.reset();
                set.services.clear();
            }
            for (auto& [token, scan] : scans_) scan->active = false;
            scans_.clear();
        }
        observers = stateObservers_.snapshot();
    }
    if (air) air->notify(notifications);
    for (const auto& observer : observers) observer(state);
}

} // namespace platform::bluetooth::sim
