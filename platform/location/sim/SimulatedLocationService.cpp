/*
 * Serves location managers from the simulated air, reading beacons in range fresh on each call
 * from the air's current transmissions and the signal strength with which each one reaches this
 * service's radio. Observers are told when a transmission with manufacturer data changes, when a
 * signal to or from this radio changes, or when the radio's state changes. They are also told when
 * tests change the authorisation or monitoring availability. Authorisation requests are only
 * recorded, and one mutex guards the status, the flags and the observer map.
 */
#include "platform/location/sim/SimulatedLocationService.h"

#include "platform/bluetooth/BeaconAdvertisement.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"

namespace platform::location::sim {

using bluetooth::BeaconAdvertisement;
using bluetooth::ManagerState;
using bluetooth::sim::Air;

std::shared_ptr<SimulatedLocationService> SimulatedLocationService::create(
    std::shared_ptr<bluetooth::sim::Air> air, std::shared_ptr<bluetooth::sim::SimulatedRadio> device)
{
    // As with the scanning service, start() must follow shared_ptr construction because
    // weak_from_this() is empty inside the constructor.
    std::shared_ptr<SimulatedLocationService> service(new SimulatedLocationService(std::move(air), std::move(device)));
    service->start();
    return service;
}

SimulatedLocationService::SimulatedLocationService(std::shared_ptr<bluetooth::sim::Air> air,
                                                   std::shared_ptr<bluetooth::sim::SimulatedRadio> device)
    : air_(std::move(air)), device_(std::move(device))
{
}

void SimulatedLocationService::start()
{
    std::weak_ptr<SimulatedLocationService> weak = weak_from_this();
    // Transmissions without manufacturer data cannot be beacons, so they trigger nothing; every
    // kind of air event counts for the rest.
    airObserver_ = air_->observe([weak](const Air::Transmission& t, Air::Event) {
        if (!t.data.manufacturerData) return;
        if (auto self = weak.lock()) self->changed();
    });
    const QUuid device = device_->identifier();
    // Only a signal change on a path that involves this radio can change what it hears.
    signalObserver_ = air_->observeSignal([weak, device](const QUuid& a, const QUuid& b, int) {
        if (a != device && b != device) return;
        if (auto self = weak.lock()) self->changed();
    });
    stateObserver_ = device_->addStateObserver([weak](ManagerState) {
        if (auto self = weak.lock()) self->changed();
    });
}

SimulatedLocationService::~SimulatedLocationService()
{
    air_->removeObserver(airObserver_);
    air_->removeSignalObserver(signalObserver_);
    // Removes all three registrations so the air and the radio no longer hold callbacks to this
    // object.
    device_->removeStateObserver(stateObserver_);
}

AuthorizationStatus SimulatedLocationService::authorizationStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void SimulatedLocationService::requestAlwaysAuthorization()
{
    // The simulated user does not answer; tests answer for them.
    std::lock_guard lock(mutex_);
    alwaysRequested_ = true;
}

bool SimulatedLocationService::alwaysAuthorizationRequested() const
{
    std::lock_guard lock(mutex_);
    return alwaysRequested_;
}

bool SimulatedLocationService::isMonitoringAvailable() const
{
    std::lock_guard lock(mutex_);
    return monitoringAvailable_;
}

void SimulatedLocationService::simulateAuthorizationChange(AuthorizationStatus status)
{
    {
        std::lock_guard lock(mutex_);
        // Setting the status it already has notifies no one.
        if (status_ == status) return;
        status_ = status;
    }
    changed();
}

void SimulatedLocationService::setMonitoringAvailable(bool available)
{
    {
        std::lock_guard lock(mutex_);
        if (monitoringAvailable_ == available) return;
        monitoringAvailable_ = available;
    }
    changed();
}

std::vector<Beacon> SimulatedLocationService::beaconsInRange() const
{
    // A radio that is not powered on hears no beacons.
    if (device_->state() != ManagerState::poweredOn) return {};
    std::vector<Beacon> out;
    const QUuid device = device_->identifier();
    for (const Air::Transmission& t : air_->onAir()) {
        // The radio's own transmissions are skipped.
        if (t.device == device || !t.data.manufacturerData) continue;
        const auto advertisement = BeaconAdvertisement::fromManufacturerData(*t.data.manufacturerData);
        const int rssi = air_->signalStrength(t.device, device);
        // Advertisements that do not parse as beacons, or arrive weaker than Air::sensitivity, are
        // not heard.
        if (!advertisement || rssi < Air::sensitivity) continue;
        Beacon beacon;
        beacon.proximityUUID = advertisement->proximityUUID;
        beacon.major = advertisement->major;
        beacon.minor = advertisement->minor;
        beacon.proximity = Beacon::proximityFor(rssi, advertisement->measuredPower);
        // When proximity is unknown the reported rssi is 0.
        beacon.rssi = beacon.proximity == Beacon::Proximity::unknown ? 0 : rssi;
        out.push_back(beacon);
    }
    return out;
}

LocationService::Token SimulatedLocationService::addObserver(std::function<void()> observer)
{
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void SimulatedLocationService::removeObserver(Token token)
{
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void SimulatedLocationService::changed()
{
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        // Observers are copied under the lock and called outside it, so an observer that calls
        // back into the service (for example authorizationStatus(), which takes the same mutex)
        // cannot deadlock.
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer();
}

} // namespace platform::location::sim
