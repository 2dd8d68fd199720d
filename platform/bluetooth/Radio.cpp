#include "platform/bluetooth/Radio.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/AirLink.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"

#include <mutex>

namespace platform::bluetooth {

namespace {
std::mutex chosenMutex;
std::shared_ptr<Radio>& chosen()
{
    static std::shared_ptr<Radio> radio;
    return radio;
}
} // namespace

void Radio::setSystemDefault(std::shared_ptr<Radio> radio)
{
    std::lock_guard lock(chosenMutex);
    chosen() = std::move(radio);
}

std::shared_ptr<Radio> Radio::systemDefault()
{
    {
        std::lock_guard lock(chosenMutex);
        if (chosen()) return chosen();
    }
    // A sandbox run may join this process's air to a door reader's in another process.
    static std::once_flag joined;
    std::call_once(joined, [] { sim::AirLink::joinFromEnvironment(sim::Air::shared()); });
    return sim::Air::shared()->localRadio();
}

} // namespace platform::bluetooth
