#pragma once
// The simulated location service: hears beacons through one device of a
// simulated air (the phone), the way the phone's service hears them through
// its Bluetooth adapter, and holds the app's authorisation, which tests set.
// A beacon is in range while it advertises, the device is powered on and
// their signal strength is at least Air::sensitivity. Its proximity follows
// from the signal against the beacon's measured power (Beacon::proximityFor);
// a beacon of unknown proximity has the signal strength 0.
//
// Thread-safe; observers run on the thread that caused the change.
#include "platform/location/LocationService.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform::bluetooth::sim {
class Air;
class SimulatedRadio;
} // namespace platform::bluetooth::sim

namespace platform::location::sim {

class SimulatedLocationService : public LocationService,
                                 public std::enable_shared_from_this<SimulatedLocationService> {
public:
    // Hears through `device`, a device of `air`.
    static std::shared_ptr<SimulatedLocationService> create(
        std::shared_ptr<bluetooth::sim::Air> air, std::shared_ptr<bluetooth::sim::SimulatedRadio> device);
    ~SimulatedLocationService() override;

    AuthorizationStatus authorizationStatus() const override;
    void requestAlwaysAuthorization() override;
    bool isMonitoringAvailable() const override;
    std::vector<Beacon> beaconsInRange() const override;
    Token addObserver(std::function<void()> observer) override;
    void removeObserver(Token token) override;

    // The user (or a policy) changes the app's authorisation; managers
    // report it.
    void simulateAuthorizationChange(AuthorizationStatus status);
    // Whether the device can monitor beacon regions (true unless set).
    void setMonitoringAvailable(bool available);
    bool alwaysAuthorizationRequested() const;

private:
    SimulatedLocationService(std::shared_ptr<bluetooth::sim::Air> air,
                             std::shared_ptr<bluetooth::sim::SimulatedRadio> device);
    void start();
    void changed();

    std::shared_ptr<bluetooth::sim::Air> air_;
    std::shared_ptr<bluetooth::sim::SimulatedRadio> device_;
    mutable std::mutex mutex_;
    AuthorizationStatus status_ = AuthorizationStatus::notDetermined;
    bool monitoringAvailable_ = true;
    bool alwaysRequested_ = false;
    Token nextToken_ = 1;
    std::map<Token, std::function<void()>> observers_;
    quint64 airObserver_ = 0;
    quint64 signalObserver_ = 0;
    quint64 stateObserver_ = 0;
};

} // namespace platform::location::sim
