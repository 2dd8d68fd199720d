// Advertising data from the air: the decoder of AD structures (what decodes
// encodes and decodes the same again when it fits), the reader of every
// maker's entry, and the door reader
// hearing two advertisements from one phone, as a block 1 and a block 2
// would come.
#include "FuzzSupport.h"
#include "platform/bluetooth/AdvertisementData.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/foundation/Log.h"
#include "sandbox/reader/DoorReader.h"

#include <chrono>

using namespace std::chrono_literals;
namespace bt = platform::bluetooth;

namespace {

// A fresh air for every input: state that a run leaves behind (timers, a
// phone's pending block 1) would make libFuzzer's leak check fire on every
// run and give up, and would tie one input's outcome to the ones before it.
struct Air {
    platform::dispatch::VirtualScheduler scheduler;
    platform::dispatch::ScopedScheduler use{scheduler};
    std::shared_ptr<bt::sim::Air> air = bt::sim::Air::create();
    sandbox::reader::DoorReader reader{air, config()};
    std::shared_ptr<bt::sim::SimulatedRadio> phone = air->addDevice(QStringLiteral("phone"));

    static const sandbox::reader::DoorReader::Config& config()
    {
        static const auto loaded = sandbox::reader::DoorReader::Config::sandbox();
        return loaded;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::LogCapture quiet;
    const auto input = fuzz::parts(fuzz::bytes(data, size), 2);
    for (const QByteArray& payload : input) {
        // Each maker's entry lies inside the payload, after its own type octet.
        qsizetype held = 0;
        for (const QByteArray& entry : bt::AdvertisementData::manufacturerEntries(payload)) held += 2 + entry.size();
        fuzz::require(held <= payload.size(), "manufacturer entries fit in the payload");
        const auto decoded = bt::AdvertisementData::decode(payload);
        if (!decoded) continue;
        const QByteArray encoded = decoded->encode();
        if (encoded.size() <= bt::AdvertisementData::maxLegacyLength)
            fuzz::require(bt::AdvertisementData::decode(encoded).has_value(), "an encoded advertisement decodes");
    }

    Air world;
    const auto set = world.phone->createAdvertisingSet();
    for (const QByteArray& payload : input) {
        if (payload.size() > bt::AdvertisementData::maxLegacyLength) continue;
        world.phone->startAdvertisingOctets(set, payload);
        world.scheduler.advanceBy(300ms);
    }
    world.phone->destroyAdvertisingSet(set);
    return 0;
}
