// Background running end to end on the virtual clock: a host app with the
// background switch and always-location authorisation, the beacon of the
// doors in range and the sandbox door reader taking cards by connection. The
// card finds the region, ranges the beacon, scans, connects and writes its
// blocks; the reader checks them with its own crypto. Leaving the region and
// stopping background running leaves nothing on the air, and a stop ends
// everything the card had armed to run later.
#include "MobileCardCore.h"

#include "sandbox/reader/DoorReader.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedBeacon.h"
#include "platform/foundation/Log.h"
#include "platform/location/sim/SimulatedLocationService.h"
#include "support/HostCard.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace bt = platform::bluetooth;
using namespace std::chrono_literals;
using sandbox::reader::DoorReader;

namespace {

class BackgroundReaderEndToEnd : public ::testing::Test {
protected:
    static QVariantMap hostInfo()
    {
        QVariantMap info = testsupport::TestEnvironment::sandboxInfo();
        info.insert(QStringLiteral("MobileCard Background Mode Activate"), true);
        return info;
    }
    static DoorReader::Config connectingDoor()
    {
        DoorReader::Config config = DoorReader::Config::sandbox();
        config.mode = DoorReader::Mode::connection;
        return config;
    }

    void SetUp() override
    {
        location->simulateAuthorizationChange(platform::location::AuthorizationStatus::authorizedAlways);
        beacon.placeInRange(phone->identifier());
        card = testsupport::makeHostCard(phone, location);
        core = &vlmmcard::MobileCardCore::of(*card);
        scheduler.runUntilIdle();
        ASSERT_TRUE(card->setData(QStringLiteral("1234567890123456"), QStringLiteral("0123456789ABCDEF")));
        card->setProximityLevel(vlmmcard::MobileCard::Proximity::middle);
    }

    // Until `done` holds, in steps of 1 ms, for at most 10 s.
    bool advanceUntil(const std::function<bool()>& done)
    {
        for (int ms = 0; ms < 10000; ++ms) {
            if (done()) return true;
            scheduler.advanceBy(1ms);
        }
        return false;
    }

    // At every 10 ms of the minute after a stop: no scan, no link and no new
    // decision of the door; then neither ranging nor monitoring. A loop that
    // came back runs between quiet spells, so a look at one instant could
    // miss it.
    void expectQuietForAMinute()
    {
        const size_t decided = reader.decisions().size();
        for (int step = 1; step <= 6000; ++step) {
            scheduler.advanceBy(10ms);
            ASSERT_FALSE(phone->isAnyScanRunning()) << step * 10 << " ms after the stop";
            ASSERT_TRUE(air->links().empty()) << step * 10 << " ms after the stop";
            ASSERT_EQ(reader.decisions().size(), decided) << step * 10 << " ms after the stop";
        }
        EXPECT_TRUE(core->locationManager.rangedRegions().empty());
        EXPECT_TRUE(core->locationManager.monitoredRegions().empty());
    }

    testsupport::TestEnvironment env{hostInfo()};
    platform::dispatch::VirtualScheduler& scheduler = env.scheduler();
    platform::LogCapture log;
    std::shared_ptr<bt::sim::Air> air = bt::sim::Air::create();
    std::shared_ptr<bt::sim::SimulatedRadio> phone = air->addDevice(QStringLiteral("phone"));
    std::shared_ptr<platform::location::sim::SimulatedLocationService> location =
        platform::location::sim::SimulatedLocationService::create(air, phone);
    bt::sim::SimulatedBeacon beacon{
        air, {QUuid::fromString(QStringLiteral("B9407F30-F5F8-466E-AFF9-25556B57FE6D")), 1, 2}, QStringLiteral("door beacon")};
    DoorReader reader{air, connectingDoor()};
    std::unique_ptr<vlmmcard::MobileCard> card;
    vlmmcard::MobileCardCore* core = nullptr;
};

} // namespace

TEST_F(BackgroundReaderEndToEnd, TheCardOpensAConnectingDoorFromTheBeaconRegionAndLeavesNothingBehind)
{
    ASSERT_TRUE(card->startBackgroundRunning());
    scheduler.advanceBy(3s);
    EXPECT_EQ(core->locationManager.rangedRegions().size(), 1u) << "inside the region: the beacon is ranged";
    ASSERT_GE(reader.acceptedCount(), 21u);
    EXPECT_EQ(reader.rejectedCount(), 0u);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "DoorReader sandbox door: accepted card 1234567890123456 by connection (mid 0123456789ABCDEF")));

    beacon.moveOutOfRange(phone->identifier());
    scheduler.advanceBy(2s);
    card->stopBackgroundRunning();
    expectQuietForAMinute();
}

// Stopped inside the region right after a connection attempt failed (its
// rescan is then due within a second), the card stays quiet: for a minute
// after the stop no scan, no link and no write.
TEST_F(BackgroundReaderEndToEnd, AfterAStopInsideTheRegionTheCardStaysQuietForAMinute)
{
    ASSERT_TRUE(card->startBackgroundRunning());
    ASSERT_TRUE(advanceUntil([&] { return reader.acceptedCount() > 0; })) << "connected and written";
    reader.radio()->setNextConnectResponse({bt::BluetoothError::Code::connectionFailed, {}});
    ASSERT_TRUE(advanceUntil([&] { return core->discoveredPeripheral && !core->connectCheckFlag; }))
        << "a later connection attempt failed";

    card->stopBackgroundRunning();
    expectQuietForAMinute();
}

// Stopped while it writes into the door: the link's end is reported after the
// stop, and its rescan must not start the loop again.
TEST_F(BackgroundReaderEndToEnd, AStopWhileWritingLeavesTheCardQuietForAMinute)
{
    ASSERT_TRUE(card->startBackgroundRunning());
    ASSERT_TRUE(advanceUntil([&] { return reader.acceptedCount() > 0; })) << "connected and written";
    ASSERT_FALSE(air->links().empty());
    card->stopBackgroundRunning();
    expectQuietForAMinute();
}

// Stopped in the very turn of a start, before the location service answered
// it: what the start asked for (the region's monitoring confirmed, then its
// state, then ranging) must not start the card after the stop.
TEST_F(BackgroundReaderEndToEnd, AStopInTheTurnOfAStartLeavesTheCardQuietForAMinute)
{
    ASSERT_TRUE(card->startBackgroundRunning());
    card->stopBackgroundRunning();
    expectQuietForAMinute();
    if (HasFatalFailure()) return;
    EXPECT_EQ(reader.decisions().size(), 0u);

    // Running and writing, then stopped, started and stopped in one turn.
    ASSERT_TRUE(card->startBackgroundRunning());
    ASSERT_TRUE(advanceUntil([&] { return reader.acceptedCount() > 0; })) << "connected and written";
    card->stopBackgroundRunning();
    ASSERT_TRUE(card->startBackgroundRunning());
    card->stopBackgroundRunning();
    expectQuietForAMinute();
}
