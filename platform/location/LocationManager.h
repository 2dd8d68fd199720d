#pragma once
// The location service as the card needs it: the app's authorisation, region
// monitoring and beacon ranging, and a delegate that hears about them on the
// main queue. For now it keeps what it was asked to do and reports the
// authorisation; region and beacon events come with the simulated location
// service. Use it from the main thread.
#include "platform/foundation/WeakSelf.h"
#include "platform/location/BeaconRegion.h"

#include <memory>
#include <vector>

namespace platform::location {

enum class AuthorizationStatus : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorizedAlways = 3,
    authorizedWhenInUse = 4,
};

enum class RegionState { unknown, inside, outside };

class LocationManager;

// Implemented by the owner of a location manager. Called on the main queue.
class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidChangeAuthorization(LocationManager& /*manager*/, AuthorizationStatus /*status*/) {}
    virtual void locationManagerDidStartMonitoring(LocationManager& /*manager*/, const BeaconRegion& /*region*/) {}
    virtual void locationManagerDidDetermineState(LocationManager& /*manager*/, RegionState /*state*/,
                                                  const BeaconRegion& /*region*/)
    {
    }
    virtual void locationManagerDidRangeBeacons(LocationManager& /*manager*/, const std::vector<Beacon>& /*beacons*/,
                                                const BeaconRegion& /*region*/)
    {
    }
    virtual void locationManagerDidEnterRegion(LocationManager& /*manager*/, const BeaconRegion& /*region*/) {}
    virtual void locationManagerDidExitRegion(LocationManager& /*manager*/, const BeaconRegion& /*region*/) {}
};

class LocationManager {
public:
    // Reports the current authorisation to the delegate set by then, on the
    // main queue, as the phone does for a new manager.
    LocationManager();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    // Not owned; must outlive the manager or be reset first.
    void setDelegate(LocationManagerDelegate* delegate) { delegate_ = delegate; }
    LocationManagerDelegate* delegate() const { return delegate_; }

    // The app's authorisation; the same for every manager of the process.
    AuthorizationStatus authorizationStatus() const;
    static bool isMonitoringAvailable() { return true; }
    void requestAlwaysAuthorization() { alwaysRequested_ = true; }
    bool alwaysAuthorizationRequested() const { return alwaysRequested_; }

    bool allowsBackgroundLocationUpdates() const { return allowsBackground_; }
    void setAllowsBackgroundLocationUpdates(bool on) { allowsBackground_ = on; }
    bool pausesLocationUpdatesAutomatically() const { return pausesAutomatically_; }
    void setPausesLocationUpdatesAutomatically(bool on) { pausesAutomatically_ = on; }

    void startUpdatingLocation() { updating_ = true; }
    void stopUpdatingLocation() { updating_ = false; }
    bool isUpdatingLocation() const { return updating_; }

    void startMonitoring(const BeaconRegion& region);
    void stopMonitoring(const BeaconRegion& region);
    const std::vector<BeaconRegion>& monitoredRegions() const { return monitored_; }
    void startRangingBeacons(const BeaconRegion& region);
    void stopRangingBeacons(const BeaconRegion& region);
    const std::vector<BeaconRegion>& rangedRegions() const { return ranged_; }

    // Test hook: the user (or a policy) changes the app's authorisation;
    // every live manager reports it to its delegate on the main queue.
    static void simulateAuthorizationChange(AuthorizationStatus status);

private:
    void report(AuthorizationStatus status);

    LocationManagerDelegate* delegate_ = nullptr;
    bool alwaysRequested_ = false;
    bool allowsBackground_ = false;
    bool pausesAutomatically_ = true;
    bool updating_ = false;
    std::vector<BeaconRegion> monitored_;
    std::vector<BeaconRegion> ranged_;
    platform::WeakSelf<LocationManager> weakSelf_{this};
};

} // namespace platform::location
