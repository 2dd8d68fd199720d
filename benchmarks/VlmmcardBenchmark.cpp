// The card's per-tick work: one payload build (a clock reading and three AES
// block encryptions) and one whole advertising tick (stop, start the next
// advertisement on the simulated radio, build again). Both must stay far
// below the 0.3 s tick. Runs on a private card with the sandbox bundle and
// the virtual clock.
#include "MobileCardCore.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/foundation/AppHome.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct Bench {
    Bench()
    {
        platform::AppHome::setPath(home.path());
        platform::Bundle::setMainResourcePath(QStringLiteral(NVX_SOURCE_DIR "/NVXMID/resources"));
        vlmmcard::MobileCard::Environment e;
        e.radio = air->addDevice(QStringLiteral("phone"));
        e.suite = platform::UserDefaults::suite(QStringLiteral("volmera.mcardsdk.repo"));
        e.standardDefaults = &platform::UserDefaults::standard();
        card = vlmmcard::MobileCardCore::makeCard(std::move(e));
        core = &vlmmcard::MobileCardCore::of(*card);
        scheduler.runUntilIdle();
        card->setData(QStringLiteral("1234567890123456"), QStringLiteral("0123456789ABCDEF"));
        core->refreshPayload();
    }
    ~Bench() { platform::Bundle::setMainResourcePath({}); }

    QTemporaryDir home;
    platform::dispatch::VirtualScheduler scheduler;
    platform::dispatch::ScopedScheduler use{scheduler};
    std::shared_ptr<platform::bluetooth::sim::Air> air = platform::bluetooth::sim::Air::create();
    std::unique_ptr<vlmmcard::MobileCard> card;
    vlmmcard::MobileCardCore* core = nullptr;
};

void PayloadBuild(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) benchmark::DoNotOptimize(bench.core->makePayloadBlocks());
}
BENCHMARK(PayloadBuild);

void AdvertisingTick(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        bench.core->sendAdvertisingPacket();
        bench.scheduler.runUntilIdle(); // the manager's callback of this tick
    }
    state.counters["on air"] = static_cast<double>(bench.air->onAir().size());
}
BENCHMARK(AdvertisingTick);

} // namespace
