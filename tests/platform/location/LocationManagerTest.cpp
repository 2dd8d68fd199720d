/*
 * Tests LocationManager over the simulated location service, with a simulated Bluetooth air
 * supplying the beacons and a virtual scheduler carrying the delegate callbacks. The manager keeps
 * one monitoring entry and one ranging entry per region identifier. It reports authorisation at
 * creation and on each real change, and for a monitored region it reports state, entry and exit as
 * its beacon comes and goes. Ranging reports the region's beacons once a second. Whatever was
 * queued for a region is dropped once the region is no longer watched, so tests drain or advance
 * the scheduler before reading what the delegate heard.
 */
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedBeacon.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/location/LocationManager.h"
#include "platform/location/sim/SimulatedLocationService.h"

#include "tests/support/QtPrinters.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

using namespace platform::location;
using platform::dispatch::ScopedScheduler;
using platform::dispatch::VirtualScheduler;
using namespace std::chrono_literals;

namespace {
// Records only authorisation reports, in the order delivered.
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
    // The service hears beacons through the device named phone on this air.
    auto service = sim::SimulatedLocationService::create(air, air->addDevice("phone"));
    Recorder recorder;
    LocationManager manager(service);
    // The delegate is set before the scheduler runs, so the report of the status at creation still
    // reaches it.
    manager.setDelegate(&recorder);
    EXPECT_EQ(manager.authorizationStatus(), AuthorizationStatus::notDetermined);
    scheduler.runUntilIdle();
    service->simulateAuthorizationChange(AuthorizationStatus::authorizedAlways);
    // A second change to the same status is not reported again, so the recorder ends with two
    // entries.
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
    // The identifier, the last argument, is the key: monitoring a region with the same identifier
    // again replaces the entry and takes its new flags.
    BeaconRegion region(QUuid::fromString(QStringLiteral("B9407F30-F5F8-466E-AFF9-25556B57FE6D")), 1, 2, "MYBEACON");
    manager.startMonitoring(region);
    region.setNotifyEntryStateOnDisplay(true);
    manager.startMonitoring(region);
    ASSERT_EQ(manager.monitoredRegions().size(), 1u);
    EXPECT_TRUE(manager.monitoredRegions()[0].notifyEntryStateOnDisplay());
    manager.startRangingBeacons(region);
    // Monitoring and ranging are kept apart: stopping monitoring leaves the ranged entry in place.
    manager.stopMonitoring(region);
    EXPECT_TRUE(manager.monitoredRegions().empty());
    EXPECT_EQ(manager.rangedRegions().size(), 1u);
}

namespace {

// Unknown, and any value outside the enum, fall out of the switch to the final return, so every
// state maps to some text.
QString text(RegionState s)
{
    switch (s) {
    case RegionState::inside: return QStringLiteral("inside");
    case RegionState::outside: return QStringLiteral("outside");
    case RegionState::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString text(Beacon::Proximity p)
{
    switch (p) {
    case Beacon::Proximity::immediate: return QStringLiteral("immediate");
    case Beacon::Proximity::near: return QStringLiteral("near");
    case Beacon::Proximity::far: return QStringLiteral("far");
    case Beacon::Proximity::unknown: break;
    }
    return QStringLiteral("unknown");
}

// Every region and beacon callback as one line.
struct Journal : LocationManagerDelegate {
    QStringList lines;
    std::function<void()> afterState; // what the delegate does on a state report
    void locationManagerDidChangeAuthorization(LocationManager&, AuthorizationStatus s) override
    {
        // Authorisation is printed as its enum number, so the expected lines below depend on the
        // enum's order: denied 2, authorizedAlways 3, authorizedWhenInUse 4.
        lines << QStringLiteral("authorization %1").arg(int(s));
    }
    void locationManagerDidStartMonitoring(LocationManager&, const BeaconRegion& r) override
    {
        lines << "monitoring " + r.identifier();
    }
    void locationManagerDidDetermineState(LocationManager&, RegionState s, const BeaconRegion& r) override
    {
        lines << QStringLiteral("state %1 %2").arg(text(s), r.identifier());
        // Runs after the line is recorded, so a test can act from inside the callback, as a
        // delegate would.
        if (afterState) afterState();
    }
    void locationManagerDidRangeBeacons(LocationManager&, const std::vector<Beacon>& beacons, const BeaconRegion&) override
    {
        QStringList found;
        // Each beacon shows as major/minor, proximity and signal, in the order the manager
        // reported them.
        for (const Beacon& b : beacons) found << QStringLiteral("%1/%2 %3 %4").arg(b.major).arg(b.minor).arg(text(b.proximity)).arg(b.rssi);
        lines << QStringLiteral("ranged [%1]").arg(found.join(", "));
    }
    void locationManagerDidEnterRegion(LocationManager&, const BeaconRegion& r) override { lines << "enter " + r.identifier(); }
    void locationManagerDidExitRegion(LocationManager&, const BeaconRegion& r) override { lines << "exit " + r.identifier(); }
    // Hands back what was heard since the last take and empties the journal.
    QStringList take() { return std::exchange(lines, {}); }
};

const QUuid doors = QUuid::fromString(QStringLiteral("B9407F30-F5F8-466E-AFF9-25556B57FE6D"));

class BeaconRegionTest : public ::testing::Test {
protected:
    // Authorises always, drains the scheduler, then discards the journal, so each test starts with
    // an authorised manager and nothing heard.
    BeaconRegionTest()
    {
        manager.setDelegate(&journal);
        service->simulateAuthorizationChange(AuthorizationStatus::authorizedAlways);
        scheduler.runUntilIdle();
        journal.take();
    }

    // Members are made in declaration order: the scheduler exists and is in use before the service
    // and manager are made, and the manager, made last, is destroyed first.
    VirtualScheduler scheduler;
    ScopedScheduler use{scheduler};
    std::shared_ptr<platform::bluetooth::sim::Air> air = platform::bluetooth::sim::Air::create();
    std::shared_ptr<platform::bluetooth::sim::SimulatedRadio> phone = air->addDevice("phone");
    std::shared_ptr<sim::SimulatedLocationService> service = sim::SimulatedLocationService::create(air, phone);
    // A beacon of the region (major 1, minor 2) with measured power -59; the first test finds the
    // region inside without placing it in range.
    platform::bluetooth::sim::SimulatedBeacon beacon{air, {doors, 1, 2, -59}};
    BeaconRegion region{doors, 1, 2, "MYBEACON"};
    Journal journal;
    LocationManager manager{service};
};

} // namespace

TEST_F(BeaconRegionTest, MonitoringIsConfirmedAndEveryCrossingReported)
{
    manager.startMonitoring(region);
    // requestState asks for one state report; the confirmation of monitoring comes first, in call
    // order.
    manager.requestState(region);
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(), (QStringList{"monitoring MYBEACON", "state inside MYBEACON"}));

    // Each move is drained before the next, so every crossing gives its own state report followed
    // by the enter or exit.
    beacon.moveOutOfRange(phone->identifier());
    scheduler.runUntilIdle();
    beacon.placeInRange(phone->identifier());
    scheduler.runUntilIdle();
    beacon.switchOff();
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(), (QStringList{"state outside MYBEACON", "exit MYBEACON", "state inside MYBEACON",
                                           "enter MYBEACON", "state outside MYBEACON", "exit MYBEACON"}));

    // Without the notification flags only the state is reported; monitoring
    // again takes the new flags.
    region.setNotifyOnEntry(false);
    region.setNotifyOnExit(false);
    // Monitoring again with the same identifier takes the cleared flags and is confirmed again.
    manager.startMonitoring(region);
    beacon.switchOn();
    scheduler.runUntilIdle();
    phone->simulatePowerOff(); // no Bluetooth, no beacons
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(), (QStringList{"monitoring MYBEACON", "state inside MYBEACON", "state outside MYBEACON"}));

    // After the stop, power coming back reports nothing for the region.
    manager.stopMonitoring(region);
    phone->simulatePowerOn();
    scheduler.runUntilIdle();
    EXPECT_TRUE(journal.take().isEmpty());
}

TEST_F(BeaconRegionTest, MonitoringNeedsAlwaysAuthorisationAndAbleHardware)
{
    // With only when-in-use authorisation, monitoring gets no confirmation and the requested state
    // is unknown.
    service->simulateAuthorizationChange(AuthorizationStatus::authorizedWhenInUse);
    manager.startMonitoring(region);
    manager.requestState(region);
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(), (QStringList{"authorization 4", "state unknown MYBEACON"}));

    // Raising the authorisation to always brings the state in, but no late confirmation.
    service->simulateAuthorizationChange(AuthorizationStatus::authorizedAlways);
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(), (QStringList{"authorization 3", "state inside MYBEACON"}));

    // Once monitoring is unavailable, starting it again is answered with state unknown only.
    service->setMonitoringAvailable(false);
    EXPECT_FALSE(manager.isMonitoringAvailable());
    manager.startMonitoring(region);
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(), QStringList{"state unknown MYBEACON"});
}

TEST_F(BeaconRegionTest, RangingReportsTheRegionsBeaconsEverySecondNearestFirst)
{
    // A second beacon with the same identity, and one with minor 3 that the region's minor 2 does
    // not match.
    platform::bluetooth::sim::SimulatedBeacon second{air, {doors, 1, 2, -59}};
    platform::bluetooth::sim::SimulatedBeacon elsewhere{air, {doors, 1, 3, -59}};
    // Against -59 measured power, -50 is immediate and -75 far, so the report lists the second
    // beacon first.
    beacon.placeInRange(phone->identifier(), -75);
    second.placeInRange(phone->identifier(), -50);

    manager.startRangingBeacons(region);
    manager.startRangingBeacons(region); // still one report a second
    // The first report comes exactly one second after the start: nothing at 999 ms, one at 1000
    // ms.
    scheduler.advanceBy(999ms);
    EXPECT_TRUE(journal.take().isEmpty());
    scheduler.advanceBy(1ms);
    EXPECT_EQ(journal.take(), QStringList{"ranged [1/2 immediate -50, 1/2 far -75]"});

    second.switchOff();
    beacon.placeInRange(phone->identifier(), -95); // heard, too faint to tell how far
    scheduler.advanceBy(1s);
    beacon.moveOutOfRange(phone->identifier());
    scheduler.advanceBy(1s);
    // A beacon too faint to place has proximity unknown and its signal reported as 0; once out of
    // range the report is an empty list.
    EXPECT_EQ(journal.take(), (QStringList{"ranged [1/2 unknown 0]", "ranged []"}));

    // Ranging needs some authorisation; when in use is enough.
    service->simulateAuthorizationChange(AuthorizationStatus::denied);
    // While denied, the ranging tick reports nothing.
    scheduler.advanceBy(1s);
    service->simulateAuthorizationChange(AuthorizationStatus::authorizedWhenInUse);
    scheduler.advanceBy(1s);
    // Only one empty report follows, from the tick after when-in-use was granted.
    EXPECT_EQ(journal.take(), (QStringList{"authorization 2", "authorization 4", "ranged []"}));

    manager.stopRangingBeacons(region);
    // Three seconds without a report show that ranging has stopped.
    scheduler.advanceBy(3s);
    EXPECT_TRUE(journal.take().isEmpty());
}

// As on the phone, what was queued for a region is not told once the region
// is no longer watched: a stop ends the confirmation and the state answer of
// every start before it, and the ranging reports.
TEST_F(BeaconRegionTest, AnswersQueuedForARegionAreDroppedOnceItIsNoLongerWatched)
{
    manager.startMonitoring(region);
    manager.requestState(region);
    manager.startRangingBeacons(region);
    manager.stopMonitoring(region);
    manager.stopRangingBeacons(region);
    scheduler.advanceBy(3s);
    EXPECT_TRUE(journal.take().isEmpty()) << "started and stopped in one turn";

    manager.startMonitoring(region);
    manager.requestState(region);
    manager.stopMonitoring(region);
    // The stop ends the confirmation and state answer queued by the first start; only the start
    // after it is confirmed.
    manager.startMonitoring(region);
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(), QStringList{"monitoring MYBEACON"}) << "only the start after the stop is confirmed";

    manager.stopMonitoring(region);
    manager.requestState(region);
    scheduler.runUntilIdle();
    EXPECT_TRUE(journal.take().isEmpty()) << "no state of a region not monitored";

    // A delegate that stops monitoring on a crossing hears no entry after it.
    manager.startMonitoring(region);
    beacon.moveOutOfRange(phone->identifier());
    scheduler.runUntilIdle();
    journal.take();
    // The stop happens inside the state callback, so the entry queued after that state is dropped.
    journal.afterState = [&] { manager.stopMonitoring(region); };
    beacon.placeInRange(phone->identifier());
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(), QStringList{"state inside MYBEACON"});
}

TEST(Beacon, ProximityFollowsTheSignalAgainstTheMeasuredPower)
{
    struct Case {
        int rssi;
        Beacon::Proximity expected;
    };
    // With measured power -59, each case sits one dB either side of a boundary: -53 is immediate
    // and -54 near, -71 near and -72 far, -90 far and -91 unknown; that is, 6 dB above measured
    // power, 12 below and 31 below.
    for (const Case c : {Case{-53, Beacon::Proximity::immediate}, Case{-54, Beacon::Proximity::near},
                         Case{-71, Beacon::Proximity::near}, Case{-72, Beacon::Proximity::far},
                         Case{-90, Beacon::Proximity::far}, Case{-91, Beacon::Proximity::unknown}}) {
        SCOPED_TRACE(c.rssi);
        EXPECT_EQ(Beacon::proximityFor(c.rssi, -59), c.expected);
    }
}
