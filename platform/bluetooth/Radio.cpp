#include "platform/bluetooth/Radio.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"

namespace platform::bluetooth {

std::shared_ptr<Radio> Radio::systemDefault() { return sim::Air::shared()->localRadio(); }

} // namespace platform::bluetooth
