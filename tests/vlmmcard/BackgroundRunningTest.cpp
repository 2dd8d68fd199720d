/*
 * Tests of the card's background running on the BackgroundTest fixture. startBackgroundRunning
 * checks the location authorisation and then starts location updates, the monitored beacon region,
 * ranging and the Bluetooth scan; stopBackgroundRunning ends all of them. Other tests cover how
 * the core's location-manager delegate methods (ranging, region entry and exit, region state,
 * monitoring start, authorisation change) start the scan or monitoring, depending on the stored
 * "bg_mode" value. Many tests call those delegate methods directly, so each rule is checked on its
 * own. The last two tests check what survives a restart, and that a card made without its suite is
 * not resumed by reports.
 */
#include "BackgroundFixture.h"

#include "vlmmcard/Errors.h"

using namespace cardtest;
using bt::ManagerState;
using loc::AuthorizationStatus;
using vlmmcard::CardError;
using Proximity = vlmmcard::MobileCard::Proximity;

namespace {

// A region other than the card's own. It is used to show that a report naming any region acts on
// the card's region.
const loc::BeaconRegion kOtherRegion(QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555")), 7, 8,
                                     QStringLiteral("OTHER"));

// Finds a monitored region by its identifier. The result is empty when no monitored region has
// that name.
std::optional<loc::BeaconRegion> monitored(const loc::LocationManager& manager, const QString& identifier)
{
    for (const auto& region : manager.monitoredRegions())
        if (region.identifier() == identifier) return region;
    return std::nullopt;
}

bool ranging(const loc::LocationManager& manager)
{
    const auto& ranged = manager.rangedRegions();
    // True while any ranged region has the identifier MYBEACON.
    return std::any_of(ranged.begin(), ranged.end(), [](const auto& r) { return r.identifier() == "MYBEACON"; });
}

bool armed(const loc::LocationManager& manager)
{
    const auto region = monitored(manager, QStringLiteral("MYBEACON"));
    // A region counts as armed only if it is monitored with entry, exit and on-display
    // notifications all set. A missing region is not armed.
    return region && region->notifyOnEntry() && region->notifyOnExit() && region->notifyEntryStateOnDisplay();
}

} // namespace

TEST_F(BackgroundTest, StartWithoutAlwaysAuthorisationThrowsItsCaseAndChangesNothing)
{
    // The last row casts a raw value to the status enum and expects the unknown case.
    const std::pair<AuthorizationStatus, CardError::Case> statuses[] = {
        {AuthorizationStatus::notDetermined, CardError::Case::notDetermined},
        {AuthorizationStatus::restricted, CardError::Case::restricted},
        {AuthorizationStatus::denied, CardError::Case::denied},
        {AuthorizationStatus::authorizedWhenInUse, CardError::Case::authorizedWhenInUse},
        {static_cast<AuthorizationStatus>(9), CardError::Case::unknown},
    };
    makeBackgroundCard();
    // bg_mode is stored as false first, so each check shows that a refused start leaves it false
    // rather than setting it.
    core->ud->set(QStringLiteral("bg_mode"), false);
    for (const auto& [status, expected] : statuses) {
        SCOPED_TRACE(static_cast<int>(status));
        authorize(status);
        expectCardError([&] { card->startBackgroundRunning(); }, expected);
        EXPECT_EQ(bgMode(), false);
        EXPECT_FALSE(core->locationManager.isUpdatingLocation());
        EXPECT_TRUE(core->locationManager.monitoredRegions().empty());
        EXPECT_FALSE(ranging(core->locationManager));
        EXPECT_FALSE(scanning());
        EXPECT_FALSE(core->doScan);
    }
}

TEST_F(BackgroundTest, StartWithAlwaysAuthorisationStartsLocationTheArmedRegionRangingAndTheScan)
{
    makeBackgroundCard();
    authorize(AuthorizationStatus::authorizedAlways);
    EXPECT_TRUE(card->startBackgroundRunning());
    EXPECT_EQ(bgMode(), true);
    EXPECT_TRUE(core->locationManager.isUpdatingLocation());
    EXPECT_TRUE(armed(core->locationManager));
    EXPECT_TRUE(ranging(core->locationManager));
    EXPECT_TRUE(scanning());
    EXPECT_TRUE(core->doScan);

    // A device that cannot monitor beacon regions keeps the flags unset.
    card->stopBackgroundRunning();
    // Monitoring is made unavailable before a fresh card is built and started. Start still
    // succeeds.
    location->setMonitoringAvailable(false);
    makeBackgroundCard();
    EXPECT_TRUE(card->startBackgroundRunning());
    const auto region = monitored(core->locationManager, QStringLiteral("MYBEACON"));
    // The test passes both when the region is not monitored at all and when it is monitored
    // without the on-display flag.
    EXPECT_FALSE(region && region->notifyEntryStateOnDisplay());
}

TEST_F(BackgroundTest, WithBluetoothOffStartSucceedsAndScanningBeginsWhenItComesOn)
{
    makeBackgroundCard();
    authorize(AuthorizationStatus::authorizedAlways);
    SimulatePowerOff();
    scheduler().runUntilIdle();
    // Start does not need the adapter: with power off it arms the region and ranging, and the scan
    // waits for the powered-on report.
    EXPECT_TRUE(card->startBackgroundRunning());
    EXPECT_EQ(bgMode(), true);
    EXPECT_TRUE(armed(core->locationManager));
    EXPECT_TRUE(ranging(core->locationManager));
    EXPECT_FALSE(scanning());
    EXPECT_FALSE(core->doScan);

    SimulatePowerOn();
    scheduler().runUntilIdle();
    EXPECT_TRUE(scanning());
    EXPECT_TRUE(core->doScan);
}

TEST_F(BackgroundTest, StartScanThrowsTheErrorOfEveryAdapterStateButPoweredOn)
{
    const std::pair<ManagerState, CardError::Case> states[] = {
        {ManagerState::resetting, CardError::Case::resetting},
        {ManagerState::unsupported, CardError::Case::unsupported},
        {ManagerState::unauthorized, CardError::Case::unauthorized},
        {ManagerState::poweredOff, CardError::Case::poweredOff},
        {static_cast<ManagerState>(9), CardError::Case::etc},
    };
    // startScan is called on the core directly. For an unlisted raw adapter value it throws the
    // etc case, whereas startAdvertising returns false for such a value.
    makeCard();
    {
        SCOPED_TRACE("a new card has not heard the adapter's state");
        expectCardError([&] { core->startScan(); }, CardError::Case::unknown);
    }
    for (const auto& [state, expected] : states) {
        SCOPED_TRACE(bt::toString(state).toStdString());
        SimulateAdapterState(state);
        scheduler().runUntilIdle();
        expectCardError([&] { core->startScan(); }, expected);
        EXPECT_FALSE(core->doScan);
    }
}

TEST_F(BackgroundTest, StopEndsTheScanTheConnectionAndLocationAndIsHarmlessWhenNothingRuns)
{
    makeBackgroundCard();
    // Stopping before any start still stores bg_mode as false.
    card->stopBackgroundRunning();
    EXPECT_EQ(bgMode(), false);

    addReader();
    authorize(AuthorizationStatus::authorizedAlways);
    ASSERT_TRUE(card->startBackgroundRunning());
    // Moves the clock in 1 ms steps, for at most 1 s, until a link to the reader is up.
    ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
    card->stopBackgroundRunning();
    // runUntilIdle lets the link's end and other queued reports arrive before the checks.
    scheduler().runUntilIdle();
    EXPECT_EQ(bgMode(), false);
    EXPECT_FALSE(core->doScan);
    EXPECT_FALSE(linked());
    EXPECT_FALSE(scanning());
    EXPECT_FALSE(core->locationManager.isUpdatingLocation());
    EXPECT_TRUE(core->locationManager.monitoredRegions().empty());
    EXPECT_FALSE(ranging(core->locationManager));
    // The link's end is reported after the stop: it must not bring the scan
    // back, at any moment of the minute.
    EXPECT_TRUE(staysQuiet());
}

TEST_F(BackgroundTest, EachRangingReportWithABeaconStartsTheScanAndAnEmptyOneDoesNot)
{
    makeBackgroundCard();
    auto& manager = core->locationManager;
    // Reports go straight to the core. doScan is later cleared by hand so that a third report can
    // show the start is made again.
    core->locationManagerDidRangeBeacons(manager, {}, core->beaconRegion);
    EXPECT_FALSE(scanning());
    loc::Beacon unknown{core->beaconRegion.proximityUUID(), 1, 2, loc::Beacon::Proximity::unknown, 0};
    core->locationManagerDidRangeBeacons(manager, {unknown}, core->beaconRegion);
    EXPECT_TRUE(scanning()) << "neither the proximity nor \"bg_mode\" matters";
    EXPECT_TRUE(core->doScan);
    core->doScan = false;
    core->locationManagerDidRangeBeacons(manager, {unknown}, core->beaconRegion);
    EXPECT_TRUE(core->doScan) << "started again while scanning";
}

TEST_F(BackgroundTest, RegionEntryStartsTheScanOnlyWithBackgroundOnAndNoScanRunning)
{
    makeBackgroundCard();
    auto& manager = core->locationManager;
    core->locationManagerDidEnterRegion(manager, core->beaconRegion);
    EXPECT_FALSE(scanning()) << "\"bg_mode\" absent";
    core->ud->set(QStringLiteral("bg_mode"), false);
    core->locationManagerDidEnterRegion(manager, core->beaconRegion);
    EXPECT_FALSE(scanning()) << "\"bg_mode\" false";

    core->ud->set(QStringLiteral("bg_mode"), true);
    core->locationManagerDidEnterRegion(manager, core->beaconRegion);
    EXPECT_TRUE(scanning());
    // doScan is cleared by hand while the scan still runs, so the next entry shows whether it
    // starts the scan again.
    core->doScan = false;
    core->locationManagerDidEnterRegion(manager, core->beaconRegion);
    EXPECT_FALSE(core->doScan) << "a running scan is left alone";
    core->locationManagerDidExitRegion(manager, core->beaconRegion);
    EXPECT_TRUE(scanning()) << "leaving the region changes nothing";
}

TEST_F(BackgroundTest, TheRegionStateDrivesRangingInTheCardsRegionWhicheverRegionIsNamed)
{
    makeBackgroundCard();
    authorize(AuthorizationStatus::authorizedAlways);
    auto& manager = core->locationManager;
    // State reports about kOtherRegion still start or stop ranging in MYBEACON: inside and unknown
    // start it, and outside stops it.
    core->locationManagerDidDetermineState(manager, loc::RegionState::inside, kOtherRegion);
    EXPECT_TRUE(ranging(manager));
    core->locationManagerDidDetermineState(manager, loc::RegionState::unknown, kOtherRegion);
    EXPECT_TRUE(ranging(manager));
    core->locationManagerDidDetermineState(manager, loc::RegionState::outside, kOtherRegion);
    EXPECT_FALSE(ranging(manager));

    // A confirmed monitoring start asks for the card's region's state: with
    // its beacon in range that is inside, so ranging starts. (A state is told
    // only of a monitored region: it is monitored here unbeknown to the card.)
    bt::sim::SimulatedBeacon beacon(air, {core->beaconRegion.proximityUUID(), 1, 2});
    beacon.placeInRange(phone->identifier());
    // The delegate is detached while the test starts monitoring itself, so the core does not hear
    // of that start. Once reattached, the core is told of a monitoring start that names
    // kOtherRegion.
    manager.setDelegate(nullptr);
    manager.startMonitoring(core->beaconRegion);
    scheduler().runUntilIdle();
    manager.setDelegate(core);
    core->locationManagerDidStartMonitoring(manager, kOtherRegion);
    // runUntilIdle delivers the answer to the state request. It is inside because the beacon is in
    // range, and that starts ranging.
    scheduler().runUntilIdle();
    EXPECT_TRUE(ranging(manager));
}

TEST_F(BackgroundTest, TheAuthorisationReportResumesMonitoringOnlyForAlwaysWithBackgroundOn)
{
    makeBackgroundCard();
    auto& manager = core->locationManager;
    // Monitoring resumes only when bg_mode is true, the status is always and monitoring is
    // available. Even then only the region is armed: no ranging, location updates or scan.
    core->locationManagerDidChangeAuthorization(manager, AuthorizationStatus::authorizedAlways);
    EXPECT_TRUE(manager.monitoredRegions().empty()) << "\"bg_mode\" absent";
    core->ud->set(QStringLiteral("bg_mode"), true);
    core->locationManagerDidChangeAuthorization(manager, AuthorizationStatus::authorizedWhenInUse);
    EXPECT_TRUE(manager.monitoredRegions().empty());
    location->setMonitoringAvailable(false);
    core->locationManagerDidChangeAuthorization(manager, AuthorizationStatus::authorizedAlways);
    EXPECT_TRUE(manager.monitoredRegions().empty());
    location->setMonitoringAvailable(true);
    core->locationManagerDidChangeAuthorization(manager, AuthorizationStatus::authorizedAlways);
    EXPECT_TRUE(armed(manager));
    EXPECT_FALSE(ranging(manager));
    EXPECT_FALSE(manager.isUpdatingLocation());
    EXPECT_FALSE(scanning());
}

// The card's stored settings live on disk: after a restart (the stores read
// their files afresh) a new card finds its proximity level and the readers'
// signal history, and "bg_mode" resumes monitoring and scanning from the
// platform's reports alone.
TEST_F(BackgroundTest, StoredSettingsSurviveARestartAndBackgroundRunningResumes)
{
    makeBackgroundCard();
    authorize(AuthorizationStatus::authorizedAlways);
    ASSERT_TRUE(card->startBackgroundRunning());
    card->setProximityLevel(Proximity::far);
    core->rssiHelper.learn(QStringLiteral("8F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F"), 68);
    const auto learned = core->rssiHelper.rssArr;
    ASSERT_EQ(learned.size(), 2u) << "the seed and the reader";
    // Destroying the card and dropping the defaults cache make the next card read its settings
    // from the files in the test home.
    card.reset();
    scheduler().runUntilIdle();
    testsupport::TestEnvironment::dropDefaultsCache();

    makeCard();
    EXPECT_EQ(card->proximityLevel(), Proximity::far);
    EXPECT_EQ(core->rssiHelper.rssArr, learned);
    // Just after construction nothing scans. The platform's reports, delivered by runUntilIdle,
    // then arm the region and start the scan.
    EXPECT_FALSE(scanning());
    scheduler().runUntilIdle();
    EXPECT_TRUE(armed(core->locationManager));
    EXPECT_TRUE(scanning());
    EXPECT_FALSE(core->locationManager.isUpdatingLocation()) << "location updates are not resumed";
}

TEST_F(BackgroundTest, WithoutItsSuiteBackgroundRunningStartsButNoReportResumesIt)
{
    // The card is made without its suite. Start still turns everything on.
    makeBackgroundCard(/*suite=*/false);
    authorize(AuthorizationStatus::authorizedAlways);
    ASSERT_TRUE(card->startBackgroundRunning());
    EXPECT_TRUE(core->locationManager.isUpdatingLocation());
    EXPECT_TRUE(armed(core->locationManager));
    EXPECT_TRUE(scanning());

    card->stopBackgroundRunning();
    // After the stop, an always-authorisation report and a region entry resume neither monitoring
    // nor the scan.
    core->locationManagerDidChangeAuthorization(core->locationManager, AuthorizationStatus::authorizedAlways);
    core->locationManagerDidEnterRegion(core->locationManager, core->beaconRegion);
    EXPECT_TRUE(core->locationManager.monitoredRegions().empty());
    EXPECT_FALSE(scanning());
}
