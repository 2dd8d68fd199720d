#pragma once
// The device's location service as location managers see it: the app's
// authorisation, whether beacon regions can be monitored, and the beacons
// heard now. The seam between LocationManager and whatever hears beacons: the
// simulated service (sim/SimulatedLocationService.h) hears them on the
// simulated air, the scanning one (ScanningLocationService.h) on a real
// adapter.
//
// Thread-safe. Observers run on the thread that caused the change.
#include "platform/location/BeaconRegion.h"

#include <functional>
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

class LocationService {
public:
    using Token = quint64;

    virtual ~LocationService() = default;

    // The app's authorisation: one per process, shared by its managers.
    virtual AuthorizationStatus authorizationStatus() const = 0;
    // Asks the user for always-authorisation; the answer, if any, comes as a
    // change of authorizationStatus().
    virtual void requestAlwaysAuthorization() = 0;
    virtual bool isMonitoringAvailable() const = 0;
    // Every beacon heard now, with its signal strength and proximity.
    virtual std::vector<Beacon> beaconsInRange() const = 0;

    // Called whenever the authorisation, the availability or the beacons in
    // range may have changed.
    virtual Token addObserver(std::function<void()> observer) = 0;
    virtual void removeObserver(Token token) = 0;
    // Whether the observer `token` needs beacons heard now (it monitors or
    // ranges a region). A service that must scan for them scans only while
    // some observer does; removing the observer withdraws its need.
    virtual void setBeaconsWanted(Token /*observer*/, bool /*wanted*/) {}

    // The service this process's managers use unless told otherwise: the
    // one set with setSystemDefault(), else the simulated one hearing
    // through the local radio of the shared air.
    static std::shared_ptr<LocationService> systemDefault();
    // Made by the program at launch (selectSystemLocationService()), before
    // any manager exists; tests never set it.
    static void setSystemDefault(std::shared_ptr<LocationService> service);
};

} // namespace platform::location
