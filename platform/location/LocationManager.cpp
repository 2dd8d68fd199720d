#include "platform/location/LocationManager.h"

#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace platform::location {
namespace {

std::atomic<AuthorizationStatus> appStatus{AuthorizationStatus::notDetermined};
std::mutex liveMutex;
std::vector<std::weak_ptr<LocationManager*>> live;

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

LocationManager::LocationManager() : self_(std::make_shared<LocationManager*>(this))
{
    {
        std::lock_guard lock(liveMutex);
        live.push_back(self_);
    }
    report(appStatus.load());
}

LocationManager::~LocationManager()
{
    *self_ = nullptr;
    std::lock_guard lock(liveMutex);
    live.erase(std::remove_if(live.begin(), live.end(),
                              [this](const auto& weak) {
                                  auto p = weak.lock();
                                  return !p || !*p || *p == this;
                              }),
               live.end());
}

AuthorizationStatus LocationManager::authorizationStatus() const { return appStatus.load(); }

void LocationManager::report(AuthorizationStatus status)
{
    std::weak_ptr<LocationManager*> weak = self_;
    platform::dispatch::DispatchQueue::main().async([weak, status] {
        auto self = weak.lock();
        if (self && *self && (*self)->delegate_) (*self)->delegate_->locationManagerDidChangeAuthorization(**self, status);
    });
}

void LocationManager::simulateAuthorizationChange(AuthorizationStatus status)
{
    if (appStatus.exchange(status) == status) return;
    std::vector<std::shared_ptr<LocationManager*>> managers;
    {
        std::lock_guard lock(liveMutex);
        for (const auto& weak : live)
            if (auto p = weak.lock(); p && *p) managers.push_back(p);
    }
    for (const auto& manager : managers) (*manager)->report(status);
}

void LocationManager::startMonitoring(const BeaconRegion& region) { put(monitored_, region); }
void LocationManager::stopMonitoring(const BeaconRegion& region) { drop(monitored_, region); }
void LocationManager::startRangingBeacons(const BeaconRegion& region) { put(ranged_, region); }
void LocationManager::stopRangingBeacons(const BeaconRegion& region) { drop(ranged_, region); }

} // namespace platform::location
