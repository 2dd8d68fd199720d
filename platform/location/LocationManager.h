#pragma once
// The location service as the card needs it: the app's authorisation, region
// monitoring and beacon ranging, and a delegate that hears about them on the
// main queue. Use it from the main thread.
//
// - A new manager reports the current authorisation to its delegate on the
//   main queue; every change of it is reported the same way.
// - Monitoring a beacon region (allowed with always-authorisation, on a
//   device that can monitor beacon regions) is confirmed by
//   didStartMonitoring. From then on the region is inside while one of its
//   beacons is in range, outside otherwise; each crossing is reported by
//   didDetermineState, and by didEnterRegion / didExitRegion when the
//   region's notifyOnEntry / notifyOnExit is set. requestState reports a
//   monitored region's state at once (unknown without always-authorisation).
// - As on the phone, nothing queued for a region is told once the region is
//   no longer watched: a stop of monitoring ends the confirmations and state
//   answers of every start before it (monitoring a region again, for its new
//   flags, is the same watch), and ranging reports end with ranging.
// - Ranging a region (with always or when-in-use authorisation) reports the
//   region's beacons in range every second, nearest first, the empty list
//   included.
#include "platform/foundation/WeakSelf.h"
#include "platform/location/BeaconRegion.h"
#include "platform/location/LocationService.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace platform::dispatch {
class Timer;
}

namespace platform::location {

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
    // How often ranging reports.
    static constexpr std::chrono::seconds rangingInterval{1};

    explicit LocationManager(std::shared_ptr<LocationService> service = LocationService::systemDefault());
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    // Not owned; must outlive the manager or be reset first.
    void setDelegate(LocationManagerDelegate* delegate) { delegate_ = delegate; }
    LocationManagerDelegate* delegate() const { return delegate_; }
    const std::shared_ptr<LocationService>& service() const { return service_; }

    // The app's authorisation; the same for every manager of the process.
    AuthorizationStatus authorizationStatus() const;
    // Whether this device can monitor beacon regions.
    bool isMonitoringAvailable() const;
    void requestAlwaysAuthorization();
    bool alwaysAuthorizationRequested() const { return alwaysRequested_; }

    bool allowsBackgroundLocationUpdates() const { return allowsBackground_; }
    void setAllowsBackgroundLocationUpdates(bool on) { allowsBackground_ = on; }
    bool pausesLocationUpdatesAutomatically() const { return pausesAutomatically_; }
    void setPausesLocationUpdatesAutomatically(bool on) { pausesAutomatically_ = on; }

    void startUpdatingLocation() { updating_ = true; }
    void stopUpdatingLocation() { updating_ = false; }
    bool isUpdatingLocation() const { return updating_; }

    // Monitoring a region again takes its new notification flags. Regions
    // are the same region when their identifiers are equal.
    void startMonitoring(const BeaconRegion& region);
    void stopMonitoring(const BeaconRegion& region);
    std::vector<BeaconRegion> monitoredRegions() const;
    void requestState(const BeaconRegion& region);
    void startRangingBeacons(const BeaconRegion& region);
    void stopRangingBeacons(const BeaconRegion& region);
    const std::vector<BeaconRegion>& rangedRegions() const { return ranged_; }

private:
    struct Monitored {
        BeaconRegion region;
        RegionState state = RegionState::unknown;
        quint64 watch = 0; // which start of monitoring this is
    };
    RegionState currentState(const BeaconRegion& region) const;
    // The watch under which `region` is monitored now; 0 when it is not.
    quint64 watchOf(const BeaconRegion& region) const;
    // Runs `call` on the main queue while `region` is still monitored under
    // the watch of now; nothing when it is not monitored.
    void laterWhileWatched(const BeaconRegion& region, std::function<void(LocationManager&)> call);
    std::vector<Beacon> beaconsOf(const BeaconRegion& region) const;
    void onServiceChange();
    void rangeTick();
    // Tells the service whether this manager needs beacons heard.
    void updateBeaconsWanted();
    // Runs `call` on the main queue unless the manager is gone by then.
    void later(std::function<void(LocationManager&)> call);

    std::shared_ptr<LocationService> service_;
    LocationService::Token observer_ = 0;
    LocationManagerDelegate* delegate_ = nullptr;
    bool alwaysRequested_ = false;
    bool allowsBackground_ = false;
    bool pausesAutomatically_ = true;
    bool updating_ = false;
    AuthorizationStatus reportedStatus_;
    std::vector<Monitored> monitored_;
    quint64 watches_ = 0; // starts of monitoring so far
    std::vector<BeaconRegion> ranged_;
    std::shared_ptr<dispatch::Timer> rangingTimer_;
    platform::WeakSelf<LocationManager> weakSelf_{this};
};

} // namespace platform::location
