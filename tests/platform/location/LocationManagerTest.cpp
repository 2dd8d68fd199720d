#include "platform/bluetooth/sim/Air.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/location/LocationManager.h"
#include "platform/location/sim/SimulatedLocationService.h"

#include <gtest/gtest.h>

using namespace platform::location;
using platform::dispatch::ScopedScheduler;
using platform::dispatch::VirtualScheduler;

namespace {
struct Recorder : LocationManagerDelegate {
    std::vector<AuthorizationStatus> statuses;
    void locationManagerDidChangeAuthorization(LocationManager&, AuthorizationStatus s) override { statuses.push_back(s); }
};
} // namespace

TEST(LocationManager, ReportsTheAuthorisationWhenMadeAndOnEveryChange)
{
    VirtualScheduler scheduler;
    ScopedScheduler use(scheduler);
    auto air = platform::bluetooth::sim::Air::create();
    auto service = sim::SimulatedLocationService::create(air, air->addDevice("phone"));
    Recorder recorder;
    LocationManager manager(service);
    manager.setDelegate(&recorder);
    EXPECT_EQ(manager.authorizationStatus(), AuthorizationStatus::notDetermined);
    scheduler.runUntilIdle();
    service->simulateAuthorizationChange(AuthorizationStatus::authorizedAlways);
    service->simulateAuthorizationChange(AuthorizationStatus::authorizedAlways);
    scheduler.runUntilIdle();
    EXPECT_EQ(recorder.statuses,
              (std::vector<AuthorizationStatus>{AuthorizationStatus::notDetermined, AuthorizationStatus::authorizedAlways}));
    EXPECT_EQ(manager.authorizationStatus(), AuthorizationStatus::authorizedAlways);
}

TEST(LocationManager, KeepsOneEntryPerRegionIdentifier)
{
    auto air = platform::bluetooth::sim::Air::create();
    LocationManager manager(sim::SimulatedLocationService::create(air, air->addDevice("phone")));
    BeaconRegion region(QUuid::fromString(QStringLiteral("B9407F30-F5F8-466E-AFF9-25556B57FE6D")), 1, 2, "MYBEACON");
    manager.startMonitoring(region);
    region.setNotifyEntryStateOnDisplay(true);
    manager.startMonitoring(region);
    ASSERT_EQ(manager.monitoredRegions().size(), 1u);
    EXPECT_TRUE(manager.monitoredRegions()[0].notifyEntryStateOnDisplay());
    manager.startRangingBeacons(region);
    manager.stopMonitoring(region);
    EXPECT_TRUE(manager.monitoredRegions().empty());
    EXPECT_EQ(manager.rangedRegions().size(), 1u);
}
