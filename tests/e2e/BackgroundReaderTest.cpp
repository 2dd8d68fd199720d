// Background running end to end on the virtual clock: a host app with the
// background switch and always-location authorisation, the beacon of the
// doors in range and the sandbox door reader taking cards by connection. The
// card finds the region, ranges the beacon, scans, connects and writes its
// blocks; the reader checks them with its own crypto. Leaving the region and
// stopping background running leaves nothing on the air.
#include "MobileCardCore.h"

#include "sandbox/reader/DoorReader.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedBeacon.h"
#include "platform/foundation/Log.h"
#include "platform/location/sim/SimulatedLocationService.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace bt = platform::bluetooth;
using namespace std::chrono_literals;
using sandbox::reader::DoorReader;

TEST(BackgroundReaderEndToEnd, TheCardOpensAConnectingDoorFromTheBeaconRegionAndLeavesNothingBehind)
{
    QVariantMap info = testsupport::TestEnvironment::sandboxInfo();
    info.insert(QStringLiteral("MobileCard Background Mode Activate"), true);
    testsupport::TestEnvironment env(info);
    auto& scheduler = env.scheduler();
    platform::LogCapture log;

    auto air = bt::sim::Air::create();
    auto phone = air->addDevice(QStringLiteral("phone"));
    auto location = platform::location::sim::SimulatedLocationService::create(air, phone);
    location->simulateAuthorizationChange(platform::location::AuthorizationStatus::authorizedAlways);
    bt::sim::SimulatedBeacon beacon(
        air, {QUuid::fromString(QStringLiteral("B9407F30-F5F8-466E-AFF9-25556B57FE6D")), 1, 2}, QStringLiteral("door beacon"));
    beacon.placeInRange(phone->identifier());
    DoorReader::Config config = DoorReader::Config::sandbox();
    config.mode = DoorReader::Mode::connection;
    DoorReader reader(air, config);

    vlmmcard::MobileCard::Environment e;
    e.radio = phone;
    e.suite = platform::UserDefaults::suite(QStringLiteral("volmera.mcardsdk.repo"));
    e.standardDefaults = &platform::UserDefaults::standard();
    e.location = location;
    auto card = vlmmcard::MobileCardCore::makeCard(std::move(e));
    auto& core = vlmmcard::MobileCardCore::of(*card);
    scheduler.runUntilIdle();
    ASSERT_TRUE(card->setData(QStringLiteral("1234567890123456"), QStringLiteral("0123456789ABCDEF")));
    card->setProximityLevel(vlmmcard::MobileCard::Proximity::middle);

    ASSERT_TRUE(card->startBackgroundRunning());
    scheduler.advanceBy(3s);
    EXPECT_EQ(core.locationManager.rangedRegions().size(), 1u) << "inside the region: the beacon is ranged";
    ASSERT_GE(reader.acceptedCount(), 21u);
    EXPECT_EQ(reader.rejectedCount(), 0u);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "DoorReader sandbox door: accepted card 1234567890123456 by connection (mid 0123456789ABCDEF")));

    beacon.moveOutOfRange(phone->identifier());
    scheduler.advanceBy(2s);
    card->stopBackgroundRunning();
    scheduler.runUntilIdle();
    const size_t decided = reader.decisions().size();
    scheduler.advanceBy(10s);
    EXPECT_FALSE(phone->isAnyScanRunning());
    EXPECT_TRUE(air->links().empty());
    EXPECT_EQ(reader.decisions().size(), decided);
    EXPECT_TRUE(core.locationManager.rangedRegions().empty());
    EXPECT_TRUE(core.locationManager.monitoredRegions().empty());
}
