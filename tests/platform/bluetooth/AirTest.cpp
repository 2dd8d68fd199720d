/*
 * Exercises the in-process simulated air under a virtual clock. Scan reports are queued and arrive
 * only when the scheduler runs, and scans may filter by service and end on power-off. Observers
 * see each transmission start and end, while the air's log keeps only the newest entries. The
 * system default radio is the shared air's local device.
 */
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"

#include <gtest/gtest.h>

using namespace platform::bluetooth;
using platform::dispatch::ScopedScheduler;
using platform::dispatch::VirtualScheduler;
using namespace std::chrono_literals;

namespace {

// Each test gets one air holding a phone and a reader, and every scan started through scan()
// appends to the same heard list. The scheduler is declared before the ScopedScheduler that
// installs it, so it is built first and torn down last.
class AirTest : public ::testing::Test {
protected:
    // Starts a scan on `device` that records what it hears.
    Radio::Token scan(sim::SimulatedRadio& device, ScanOptions options = {})
    {
        auto token = device.startScan(options, [this](const ScanReport& r) { heard.push_back(r); });
        EXPECT_TRUE(token.has_value());
        // A failed start records a test failure but still hands back token 0, so the test can go
        // on.
        return token.value_or(0);
    }

    VirtualScheduler scheduler;
    ScopedScheduler use{scheduler};
    std::shared_ptr<sim::Air> air = sim::Air::create();
    std::shared_ptr<sim::SimulatedRadio> phone = air->addDevice("phone");
    std::shared_ptr<sim::SimulatedRadio> reader = air->addDevice("reader");
    std::vector<ScanReport> heard;

    const BluetoothUUID card = BluetoothUUID::parse(u"0C22384E-5A0C-2238-0020-240517134509");
    const BluetoothUUID other = BluetoothUUID::parse(u"180D");
};

} // namespace

TEST_F(AirTest, ScannersHearOtherDevicesOnTheMainQueueWithTheLinkSignalStrength)
{
    air->setSignalStrength(phone->identifier(), reader->identifier(), -71);
    scan(*reader);
    scan(*phone); // a device does not hear itself
    const auto set = phone->createAdvertisingSet();
    ASSERT_TRUE(phone->startAdvertising(set, {QStringLiteral("Mivo1"), {card}}));
    // Delivery waits on the scheduler: nothing reaches a scanner until the queue runs.
    EXPECT_TRUE(heard.empty());
    scheduler.runUntilIdle();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].peer, phone->identifier());
    EXPECT_EQ(heard[0].rssi, -71);
    EXPECT_EQ(heard[0].advertisingData, (AdvertisementData{QStringLiteral("Mivo1"), {card}}.encode()));
    // The strength set in one direction reads back the same in the other.
    EXPECT_EQ(air->signalStrength(reader->identifier(), phone->identifier()), -71);
}

TEST_F(AirTest, ScanFiltersByServiceHearsWhatIsAlreadyOnAirAndStopsCleanly)
{
    const auto set = phone->createAdvertisingSet();
    // The advertisement is on the air before either scan starts, yet the unfiltered scan still
    // hears it.
    ASSERT_TRUE(phone->startAdvertising(set, {std::nullopt, {card}}));
    const auto filtered = scan(*reader, {{other}, false});
    const auto all = scan(*reader);
    scheduler.runUntilIdle();
    EXPECT_EQ(heard.size(), 1u) << "only the unfiltered scan hears the card";

    ASSERT_TRUE(phone->startAdvertising(set, {std::nullopt, {other}}));
    reader->stopScan(all);
    scheduler.runUntilIdle();
    // The restart with the other service reaches the filtered scan only, because the unfiltered
    // one was stopped first; that makes two reports.
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_TRUE(reader->isScanning(filtered));
    EXPECT_FALSE(reader->isScanning(all));

    reader->simulatePowerOff();
    EXPECT_FALSE(reader->isScanning(filtered));
    // After power-off every scan has ended and a new one cannot start, so the next advertisement
    // reaches nobody.
    EXPECT_FALSE(reader->startScan({}, [](const ScanReport&) {}).has_value());
    ASSERT_TRUE(phone->startAdvertising(set, {std::nullopt, {other}}));
    scheduler.runUntilIdle();
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(AirTest, ObserversSeeEveryStartAndEndAndTheLogKeepsTheLatest)
{
    std::vector<std::pair<QString, sim::Air::Event>> seen;
    air->observe([&](const sim::Air::Transmission& t, sim::Air::Event e) { seen.emplace_back(*t.data.localName, e); });
    air->setLogCapacity(2);
    const auto set = phone->createAdvertisingSet();
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(phone->startAdvertising(set, {QString::fromLatin1(name), {card}}));
        // Each restart of the same set ends the running transmission before the next one starts,
        // which gives the alternating order below.
        scheduler.advanceBy(300ms);
    }
    phone->simulatePowerOff();
    // Power-off ended "c", and a start while the device is off fails without any event.
    EXPECT_FALSE(phone->startAdvertising(set, {QStringLiteral("d"), {card}}));

    using E = sim::Air::Event;
    const std::vector<std::pair<QString, E>> expected{{"a", E::started}, {"a", E::ended},   {"b", E::started},
                                                      {"b", E::ended},   {"c", E::started}, {"c", E::ended}};
    EXPECT_EQ(seen, expected);
    const auto log = air->log();
    // With capacity 2 only "b" and "c" remain, and "c" ended at the power-off, which is the
    // current virtual time.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].data.localName, QStringLiteral("b"));
    EXPECT_EQ(log[1].end, scheduler.now());
}

TEST(SharedAir, SystemDefaultRadioIsTheLocalDeviceOfTheSharedAir)
{
    auto radio = Radio::systemDefault();
    EXPECT_EQ(radio, std::static_pointer_cast<Radio>(sim::Air::shared()->localRadio()));
    EXPECT_EQ(radio->state(), ManagerState::poweredOn);
}
