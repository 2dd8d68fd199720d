#include "platform/location/LocationService.h"

#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/foundation/ChosenDefault.h"
#include "platform/location/sim/SimulatedLocationService.h"

namespace platform::location {

namespace {
ChosenDefault<LocationService>& chosen()
{
    static ChosenDefault<LocationService> service;
    return service;
}
} // namespace

void LocationService::setSystemDefault(std::shared_ptr<LocationService> service) { chosen().set(std::move(service)); }

std::shared_ptr<LocationService> LocationService::systemDefault()
{
    if (auto chosenService = chosen().get()) return chosenService;
    // Never released, like the air it hears through. Asking for the system's
    // radio first joins the air to another process's when the run asks for it.
    static const auto* service = [] {
        bluetooth::Radio::systemDefault();
        const auto& air = bluetooth::sim::Air::shared();
        return new std::shared_ptr<LocationService>(sim::SimulatedLocationService::create(air, air->localRadio()));
    }();
    return *service;
}

} // namespace platform::location
