#include "platform/location/LocationManager.h"

#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace platform::location {
namespace {

std::atomic<AuthorizationStatus> appStatus{AuthorizationStatus::notDetermined};
std::mutex liveMutex;
std::vector<platform::WeakPtr<LocationManager>> live;

void put(std::vector<BeaconRegion>& regions, const BeaconRegion& region)
{
    auto it = std::find(regions.begin(), regions.end(), region);
    if (it == regions.end()) regions.push_back(region);
    else *it = region; // monitoring a region again takes its new flags
}

void drop(std::vector<BeaconRegion>& regions, const BeaconRegion& region)
{
    regions.erase(std::remove(regions.begin(), regions.end(), region), regions.end());
}

} // namespace

LocationManager::LocationManager()
{
    {
        std::lock_guard lock(liveMutex);
        live.push_back(weakSelf_.get());
    }
    report(appStatus.load());
}

LocationManager::~LocationManager()
{
    weakSelf_.invalidate();
    std::lock_guard lock(liveMutex);
    live.erase(std::remove_if(live.begin(), live.end(), [](const auto& weak) { return !weak; }), live.end());
}

AuthorizationStatus LocationManager::authorizationStatus() const { return appStatus.load(); }

void LocationManager::report(AuthorizationStatus status)
{
    platform::dispatch::DispatchQueue::main().async(weakSelf_.bind([status](LocationManager& self) {
        if (self.delegate_) self.delegate_->locationManagerDidChangeAuthorization(self, status);
    }));
}

void LocationManager::simulateAuthorizationChange(AuthorizationStatus status)
{
    if (appStatus.exchange(status) == status) return;
    std::vector<LocationManager*> managers;
    {
        std::lock_guard lock(liveMutex);
        for (const auto& weak : live)
            if (LocationManager* manager = weak.get()) managers.push_back(manager);
    }
    for (LocationManager* manager : managers) manager->report(status);
}

void LocationManager::startMonitoring(const BeaconRegion& region) { put(monitored_, region); }
void LocationManager::stopMonitoring(const BeaconRegion& region) { drop(monitored_, region); }
void LocationManager::startRangingBeacons(const BeaconRegion& region) { put(ranged_, region); }
void LocationManager::stopRangingBeacons(const BeaconRegion& region) { drop(ranged_, region); }

} // namespace platform::location
