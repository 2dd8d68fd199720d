// The simulated door reader's work for one scan report while many phones'
// block 1s wait for their block 2, against the same report while only a few
// wait (FewPendingPairs, the reference), so the figure is a ratio from one
// run. Each iteration is one advertisement on the simulated air, carried to
// the reader's scan through the main queue: a phone's block 1 heard again,
// the report a card's advertising gives every 100 ms while it stays on the
// air. Virtual time stands still, so no waiting block 1 expires and the
// count holds through the run.
#include "RatioMain.h"

#include "sandbox/reader/DoorReader.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"

#include <benchmark/benchmark.h>

namespace {

namespace bt = platform::bluetooth;
using sandbox::reader::DoorReader;

DoorReader::Config config()
{
    DoorReader::Config c;
    c.name = QStringLiteral("bench door");
    c.masterKey = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");
    c.mask = 0x3C;
    return c;
}

bt::AdvertisementData blockOne(int phone)
{
    QByteArray block = QByteArray::fromHex("0C22384E5A0C22380020240517134509");
    block[6] = char(phone >> 8);
    block[7] = char(phone);
    return {QStringLiteral("Mivo1"), {*bt::BluetoothUUID::fromBytes(block)}};
}

// A reader that holds the block 1s of `waiting` phones that have left the
// air (so the air itself stays small), and one phone that goes on advertising.
struct Bench {
    explicit Bench(int waiting)
    {
        air->setLogCapacity(0); // the air's own history is not the reader's cost
        for (int n = 0; n < waiting; ++n) {
            auto phone = air->addDevice(QStringLiteral("phone"));
            phone->startAdvertising(phone->createAdvertisingSet(), blockOne(n));
            scheduler.runUntilIdle();
            air->removeDevice(phone->identifier());
        }
        phone->startAdvertising(set, blockOne(waiting));
        scheduler.runUntilIdle();
    }

    void report()
    {
        phone->startAdvertising(set, blockOne(0));
        scheduler.runUntilIdle();
    }

    platform::dispatch::VirtualScheduler scheduler;
    platform::dispatch::ScopedScheduler use{scheduler};
    std::shared_ptr<bt::sim::Air> air = bt::sim::Air::create();
    DoorReader reader{air, config()};
    std::shared_ptr<bt::sim::SimulatedRadio> phone = air->addDevice(QStringLiteral("advertiser"));
    bt::Radio::Token set = phone->createAdvertisingSet();
};

void run(benchmark::State& state, int waiting)
{
    Bench bench(waiting);
    for (auto _ : state) bench.report();
    state.counters["pending"] = static_cast<double>(bench.reader.unfinishedPairs());
}

// A door with a handful of phones in front of it.
void FewPendingPairs(benchmark::State& state) { run(state, 8); }
BENCHMARK(FewPendingPairs);

// As many phones as a thousand processes' worth of simulated devices.
void ManyPendingPairs(benchmark::State& state) { run(state, 8000); }
BENCHMARK(ManyPendingPairs);

const bool goals = [] {
    benchsupport::compare("ManyPendingPairs", "FewPendingPairs", 1.5);
    return true;
}();

} // namespace
