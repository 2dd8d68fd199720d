/*
 * Delivers beacon monitoring and ranging events to a delegate on the main queue, from a
 * LocationService that it asks for authorisation and beacons in range. Service changes arrive
 * through an observer that hops to the main queue and runs onServiceChange. onServiceChange
 * reports authorisation changes and compares each monitored region's stored state with
 * currentState to emit state, entry and exit callbacks. Ranging runs one repeating timer while any
 * region is ranged. Each monitored region carries a watch number, so a deferred call queued for it
 * is dropped once it stops being monitored, even if it is monitored again.
 */
#include "platform/location/LocationManager.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Scheduler.h"

#include <algorithm>

namespace platform::location {

LocationManager::LocationManager(std::shared_ptr<LocationService> service)
    : service_(std::move(service)),
      reportedStatus_(service_->authorizationStatus())
{
    // The service may tell of a change on any thread; only the weak pointer crosses.
    observer_ = service_->addObserver([weak = weakSelf_.get()] {
        platform::dispatch::DispatchQueue::main().async([weak] {
            if (LocationManager* self = weak.get()) self->onServiceChange();
        });
    });
    // A new manager tells its delegate the authorisation it starts with.
    later([status = reportedStatus_](LocationManager& self) {
        if (self.delegate_) self.delegate_->locationManagerDidChangeAuthorization(self, status);
    });
}

LocationManager::~LocationManager()
{
    // Invalidated first, so the weak handles given to the observer, queued calls and the timer
    // yield no manager from here on.
    weakSelf_.invalidate();
    service_->removeObserver(observer_);
    if (rangingTimer_) rangingTimer_->invalidate();
}

void LocationManager::later(std::function<void(LocationManager&)> call)
{
    platform::dispatch::DispatchQueue::main().async(weakSelf_.bind(std::move(call)));
}

AuthorizationStatus LocationManager::authorizationStatus() const { return service_->authorizationStatus(); }

bool LocationManager::isMonitoringAvailable() const { return service_->isMonitoringAvailable(); }

void LocationManager::requestAlwaysAuthorization()
{
    alwaysRequested_ = true;
    service_->requestAlwaysAuthorization();
}

std::vector<Beacon> LocationManager::beaconsOf(const BeaconRegion& region) const
{
    std::vector<Beacon> out;
    for (const Beacon& beacon : service_->beaconsInRange())
        if (region.contains(beacon)) out.push_back(beacon);
    // Nearest first; beacons of unknown proximity last.
    auto rank = [](Beacon::Proximity p) {
        switch (p) {
        case Beacon::Proximity::immediate: return 0;
        case Beacon::Proximity::near: return 1;
        case Beacon::Proximity::far: return 2;
        case Beacon::Proximity::unknown: break;
        }
        return 3;
    };
    // Ties in proximity go to the stronger signal: near at -60 dBm comes before near at -70 dBm.
    // Equal pairs keep the service's order.
    std::stable_sort(out.begin(), out.end(), [&](const Beacon& a, const Beacon& b) {
        return rank(a.proximity) != rank(b.proximity) ? rank(a.proximity) < rank(b.proximity) : a.rssi > b.rssi;
    });
    return out;
}

RegionState LocationManager::currentState(const BeaconRegion& region) const
{
    // Without Always authorisation or monitoring support the state is unknown, not outside.
    if (service_->authorizationStatus() != AuthorizationStatus::authorizedAlways || !service_->isMonitoringAvailable())
        return RegionState::unknown;
    return beaconsOf(region).empty() ? RegionState::outside : RegionState::inside;
}

quint64 LocationManager::watchOf(const BeaconRegion& region) const
{
    auto it = std::find_if(monitored_.begin(), monitored_.end(), [&](const Monitored& m) { return m.region == region; });
    return it == monitored_.end() ? 0 : it->watch;
}

void LocationManager::laterWhileWatched(const BeaconRegion& region, std::function<void(LocationManager&)> call)
{
    // The watch is checked now and again when the block runs. A region stopped in between, or
    // stopped and monitored anew under a fresh number, loses the call.
    const quint64 watch = watchOf(region);
    if (watch == 0) return;
    later([region, watch, call = std::move(call)](LocationManager& self) {
        if (self.watchOf(region) == watch) call(self);
    });
}

void LocationManager::startMonitoring(const BeaconRegion& region)
{
    auto it = std::find_if(monitored_.begin(), monitored_.end(), [&](const Monitored& m) { return m.region == region; });
    // A new region stores its current state as a baseline, so onServiceChange reports only later
    // changes, not the state it started in.
    if (it == monitored_.end()) monitored_.push_back(Monitored{region, currentState(region), ++watches_});
    else it->region = region; // monitoring a region again takes its new flags and keeps its state
    updateBeaconsWanted();
    if (currentState(region) == RegionState::unknown) return; // not allowed or not available: never confirmed
    laterWhileWatched(region, [region](LocationManager& self) {
        if (self.delegate_) self.delegate_->locationManagerDidStartMonitoring(self, region);
    });
}

void LocationManager::stopMonitoring(const BeaconRegion& region)
{
    // Matches by identifier, so any region with the same identifier stops it; its watch vanishes
    // and queued calls for it lapse.
    monitored_.erase(std::remove_if(monitored_.begin(), monitored_.end(),
                                    [&](const Monitored& m) { return m.region == region; }),
                     monitored_.end());
    updateBeaconsWanted();
}

void LocationManager::updateBeaconsWanted()
{
    service_->setBeaconsWanted(observer_, !monitored_.empty() || !ranged_.empty());
}

std::vector<BeaconRegion> LocationManager::monitoredRegions() const
{
    std::vector<BeaconRegion> out;
    for (const Monitored& m : monitored_) out.push_back(m.region);
    return out;
}

void LocationManager::requestState(const BeaconRegion& region)
{
    laterWhileWatched(region, [region](LocationManager& self) {
        if (self.delegate_) self.delegate_->locationManagerDidDetermineState(self, self.currentState(region), region);
    });
}

void LocationManager::startRangingBeacons(const BeaconRegion& region)
{
    // Equal by identifier, so a region ranged again replaces the old UUID, major and minor. Only
    // one timer runs however many regions are ranged.
    auto it = std::find(ranged_.begin(), ranged_.end(), region);
    if (it == ranged_.end()) ranged_.push_back(region);
    else *it = region;
    updateBeaconsWanted();
    if (rangingTimer_) return;
    rangingTimer_ = platform::dispatch::Scheduler::current().scheduleRepeating(
        std::chrono::duration_cast<platform::dispatch::Duration>(rangingInterval),
        weakSelf_.bind([](LocationManager& self) { self.rangeTick(); }));
}

void LocationManager::stopRangingBeacons(const BeaconRegion& region)
{
    ranged_.erase(std::remove(ranged_.begin(), ranged_.end(), region), ranged_.end());
    updateBeaconsWanted();
    if (ranged_.empty() && rangingTimer_) {
        rangingTimer_->invalidate();
        rangingTimer_.reset();
    }
}

void LocationManager::rangeTick()
{
    const AuthorizationStatus status = service_->authorizationStatus();
    // With neither authorisation a tick reports nothing at all, not an empty list.
    if (status != AuthorizationStatus::authorizedAlways && status != AuthorizationStatus::authorizedWhenInUse) return;
    // The delegate may start or stop ranging from its callback.
    const std::vector<BeaconRegion> regions = ranged_;
    for (const BeaconRegion& region : regions) {
        if (std::find(ranged_.begin(), ranged_.end(), region) == ranged_.end()) continue;
        const std::vector<Beacon> beacons = beaconsOf(region);
        if (delegate_) delegate_->locationManagerDidRangeBeacons(*this, beacons, region);
    }
}

void LocationManager::onServiceChange()
{
    const AuthorizationStatus status = service_->authorizationStatus();
    // reportedStatus_ is the last status told to the delegate, so only real changes are reported.
    if (status != reportedStatus_) {
        reportedStatus_ = status;
        if (delegate_) delegate_->locationManagerDidChangeAuthorization(*this, status);
    }
    // Work on a copy: the delegate may change what is monitored.
    struct Crossing {
        BeaconRegion region;
        RegionState from;
        RegionState to;
        quint64 watch;
    };
    std::vector<Crossing> crossings;
    // Every stored state is updated before any callback, so a delegate reading state sees the new
    // values.
    for (Monitored& m : monitored_) {
        const RegionState now = currentState(m.region);
        if (now == m.state) continue;
        crossings.push_back(Crossing{m.region, m.state, now, m.watch});
        m.state = now;
    }
    // A region the delegate stops watching in a callback hears no more.
    const auto watched = [this](const Crossing& c) { return delegate_ && watchOf(c.region) == c.watch; };
    for (const Crossing& c : crossings) {
        if (!watched(c)) continue;
        delegate_->locationManagerDidDetermineState(*this, c.to, c.region);
        if (!watched(c)) continue;
        // Entry and exit need a known state on both sides: unknown to inside, as when permission
        // arrives, reports the state only.
        if (c.from == RegionState::outside && c.to == RegionState::inside && c.region.notifyOnEntry())
            delegate_->locationManagerDidEnterRegion(*this, c.region);
        else if (c.from == RegionState::inside && c.to == RegionState::outside && c.region.notifyOnExit())
            delegate_->locationManagerDidExitRegion(*this, c.region);
    }
}

} // namespace platform::location
