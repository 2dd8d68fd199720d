#include "platform/bluetooth/Radio.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/AirLink.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/foundation/ChosenDefault.h"

#include <mutex>

namespace platform::bluetooth {

namespace {
ChosenDefault<Radio>& chosen()
{
    static ChosenDefault<Radio> radio;
    return radio;
}
} // namespace

void Radio::setSystemDefault(std::shared_ptr<Radio> radio) { chosen().set(std::move(radio)); }

std::shared_ptr<Radio> Radio::systemDefault()
{
    if (auto chosenRadio = chosen().get()) return chosenRadio;
    // A sandbox run may join this process's air to a door reader's in another process.
    static std::once_flag joined;
    std::call_once(joined, [] { sim::AirLink::joinFromEnvironment(sim::Air::shared()); });
    return sim::Air::shared()->localRadio();
}

} // namespace platform::bluetooth
