#include "platform/bluetooth/Radio.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/AirLink.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"

#include <mutex>

namespace platform::bluetooth {

std::shared_ptr<Radio> Radio::systemDefault()
{
    // A sandbox run may join this process's air to a door reader's in another process.
    static std::once_flag joined;
    std::call_once(joined, [] { sim::AirLink::joinFromEnvironment(sim::Air::shared()); });
    return sim::Air::shared()->localRadio();
}

} // namespace platform::bluetooth
