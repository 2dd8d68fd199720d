// The beacon region heard by scanning on the BlueZ radio, against the BlueZ
// stand-in: beacons are Device1 objects whose manufacturer data and signal
// change as BlueZ reports advertisements. The region's time (ranging, the
// exit window) runs on the virtual scheduler; D-Bus runs on the event loop.
#include "platform/bluetooth/bluez/BluezRadio.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/LocationManager.h"
#include "platform/location/ScanningLocationService.h"
#include "support/BluezStandIn.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform::location;
using namespace std::chrono_literals;
using platform::bluetooth::bluez::BluezRadio;
using platform::dispatch::ScopedScheduler;
using platform::dispatch::VirtualScheduler;
using testsupport::BluezStandIn;

namespace {

// The region's proximity UUID; beaconData writes it into each advertisement so the service can
// match it.
const QUuid proximityUUID = QUuid::fromString(QStringLiteral("B9407F30-F5F8-466E-AFF9-25556B57FE6D"));
const QString hci = QStringLiteral("/org/bluez/hci0");

// What the delegate heard, one text per callback.
struct Recorder : LocationManagerDelegate {
    QStringList events;
    // Each ranging report is kept whole, so tests can compare proximity and signal as well as
    // identity.
    std::vector<std::vector<Beacon>> ranged;
    void locationManagerDidStartMonitoring(LocationManager&, const BeaconRegion&) override { events << "started"; }
    void locationManagerDidDetermineState(LocationManager&, RegionState state, const BeaconRegion&) override
    {
        events << (state == RegionState::inside ? "inside" : state == RegionState::outside ? "outside" : "unknown");
    }
    void locationManagerDidEnterRegion(LocationManager&, const BeaconRegion&) override { events << "enter"; }
    void locationManagerDidExitRegion(LocationManager&, const BeaconRegion&) override { events << "exit"; }
    void locationManagerDidRangeBeacons(LocationManager&, const std::vector<Beacon>& beacons,
                                        const BeaconRegion&) override
    {
        ranged.push_back(beacons);
    }
    QStringList take() { return std::exchange(events, {}); }
};

// A device heard with the given manufacturer data (company, then hex) and
// signal; prints its path. An empty company leaves the data out.
const QString heardBeacon = QString::fromUtf8(R"py(
address, company, data, rssi = sys.argv[2:6]
path = add_device(address)
props = {'RSSI': dbus.Int16(int(rssi))}
if company:
    props['ManufacturerData'] = dbus.Dictionary(
        {dbus.UInt16(int(company, 16)): dbus.Array(bytes.fromhex(data), signature='y')}, signature='qv')
# One signal for both, as BlueZ sends them; the mock's UpdateProperties
# cannot carry a dictionary.
mock(path).EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                      ['org.bluez.Device1', dbus.Dictionary(props, signature='sv'), dbus.Array([], signature='s')])
print(path)
)py");

// The proximity beacon's manufacturer data after the company: type 0x02,
// length 0x15, UUID, major, minor, measured power.
QString beaconData(quint16 major, quint16 minor, qint8 measuredPower = -59)
{
    // The UUID gives 32 hex digits in RFC 4122 byte order; major and minor take four hex digits
    // each, and measured power passes through quint8, so -59 becomes its two's complement 0xc5.
    // beaconData(1, 2) therefore ends in 00010002c5.
    return QStringLiteral("0215") + QString::fromLatin1(proximityUUID.toRfc4122().toHex()) +
           QStringLiteral("%1%2%3")
               .arg(major, 4, 16, QLatin1Char('0'))
               .arg(minor, 4, 16, QLatin1Char('0'))
               .arg(quint8(measuredPower), 2, 16, QLatin1Char('0'));
}

class ScanningLocationServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = BluezStandIn::missingTools(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        bluez_ = std::make_unique<BluezStandIn>();
        bluez_->start();
        radio_ = BluezRadio::open(bluez_->connection());
        ASSERT_TRUE(radio_);
        service_ = ScanningLocationService::create(radio_, AuthorizationStatus::authorizedAlways);
        manager_ = std::make_unique<LocationManager>(service_);
        manager_->setDelegate(&recorder_);
    }

    void TearDown() override
    {
        manager_.reset();
        service_.reset();
        radio_.reset();
        bluez_.reset();
    }

    // Lets D-Bus traffic and the virtual scheduler run until the condition holds; tests assert the
    // result, so a false return means it never held.
    bool pump(const std::function<bool()>& condition) { return testsupport::pump(scheduler_, condition); }

    // The signal of the first beacon in range, once the service has heard it.
    bool hears(int rssi)
    {
        // Advertisements arrive over D-Bus asynchronously, so this waits until the service's first
        // beacon shows the expected signal.
        return pump([&] {
            const auto beacons = service_->beaconsInRange();
            return !beacons.empty() && beacons[0].rssi == rssi;
        });
    }

    int discoveryCalls(const QString& method)
    {
        return int(bluez_->calls(hci, method, QStringLiteral("len(a)")).size());
    }

    void setAdapterPowered(bool powered)
    {
        // The new power value is passed as the script argument, '1' or '0', and compared inside
        // the script to set the adapter's Powered property.
        bluez_->python(
            QStringLiteral("mock(hci).UpdateProperties('org.bluez.Adapter1', {'Powered': dbus.Boolean(sys.argv[2] == '1')})"),
            {powered ? QStringLiteral("1") : QStringLiteral("0")});
    }

    // Declared first, so the scheduler is in use before SetUp makes the service and is destroyed
    // last.
    VirtualScheduler scheduler_;
    ScopedScheduler useScheduler_{scheduler_};
    std::unique_ptr<BluezStandIn> bluez_;
    std::shared_ptr<BluezRadio> radio_;
    std::shared_ptr<ScanningLocationService> service_;
    std::unique_ptr<LocationManager> manager_;
    Recorder recorder_;
    BeaconRegion region_{proximityUUID, 1, 2, QStringLiteral("MYBEACON")};
};

TEST_F(ScanningLocationServiceTest, TheRegionFollowsItsBeaconsOnTheScanWithAnExitWindowAndRangingEachSecond)
{
    EXPECT_FALSE(service_->isScanning());
    manager_->startMonitoring(region_);
    manager_->startRangingBeacons(region_);
    EXPECT_TRUE(service_->isScanning());
    ASSERT_TRUE(pump([&] { return discoveryCalls(QStringLiteral("StartDiscovery")) == 1; }));
    // Beacons name no service: every advertisement, each time it is heard.
    EXPECT_EQ(bluez_->calls(hci, QStringLiteral("SetDiscoveryFilter"),
                            QStringLiteral("('UUIDs' in a[0], str(a[0]['Transport']), bool(a[0]['DuplicateData']))")),
              QStringList{QStringLiteral("(False, 'le', True)")});
    EXPECT_EQ(recorder_.take(), QStringList{QStringLiteral("started")});

    // Another region's beacon and another maker's data are not the region's.
    bluez_->python(heardBeacon, {"AA:00:00:00:00:03", "004c", beaconData(1, 3), "-40"});
    // The region's data under a different company identifier is ignored, as is the minor 3 device
    // above.
    bluez_->python(heardBeacon, {"AA:00:00:00:00:04", "0075", beaconData(1, 2), "-40"});
    // Only this device at -60 matches, so one state and one entry follow.
    const QString beacon = bluez_->python(heardBeacon, {"AA:00:00:00:00:01", "004c", beaconData(1, 2), "-60"});
    ASSERT_TRUE(pump([&] { return recorder_.events.size() >= 2; }));
    EXPECT_EQ(recorder_.take(), QStringList({QStringLiteral("inside"), QStringLiteral("enter")}));

    scheduler_.advanceBy(1s);
    ASSERT_EQ(recorder_.ranged.size(), 1u);
    // A signal of -60 against -59 measured power is near.
    EXPECT_EQ(recorder_.ranged[0], (std::vector<Beacon>{{proximityUUID, 1, 2, Beacon::Proximity::near, -60}}));

    // The signal follows each advertisement heard.
    bluez_->python(QStringLiteral("update(sys.argv[2], {'RSSI': dbus.Int16(-50)})"), {beacon});
    ASSERT_TRUE(hears(-50));
    scheduler_.advanceBy(1s);
    ASSERT_EQ(recorder_.ranged.size(), 2u);
    // At -50 against -59 the beacon is now immediate.
    EXPECT_EQ(recorder_.ranged[1], (std::vector<Beacon>{{proximityUUID, 1, 2, Beacon::Proximity::immediate, -50}}));

    // Last heard one second in: still inside until eleven seconds in.
    scheduler_.advanceBy(8s);
    // At ten seconds in nothing has changed and the latest ranging still lists the beacon; the
    // next second brings the exit.
    EXPECT_TRUE(recorder_.take().isEmpty());
    EXPECT_EQ(recorder_.ranged.back().size(), 1u);
    scheduler_.advanceBy(1s);
    EXPECT_EQ(recorder_.take(), QStringList({QStringLiteral("outside"), QStringLiteral("exit")}));
    scheduler_.advanceBy(1s);
    // The ranging after the exit lists no beacon.
    EXPECT_TRUE(recorder_.ranged.back().empty());

    // Heard again: inside again.
    bluez_->python(QStringLiteral("update(sys.argv[2], {'RSSI': dbus.Int16(-70)})"), {beacon});
    ASSERT_TRUE(pump([&] { return recorder_.events.size() >= 2; }));
    EXPECT_EQ(recorder_.take(), QStringList({QStringLiteral("inside"), QStringLiteral("enter")}));

    // Nobody monitors or ranges: the scan ends.
    manager_->stopMonitoring(region_);
    // Ranging still needs the scan, so it goes on after monitoring stops; the scan ends only with
    // the last watcher.
    EXPECT_TRUE(service_->isScanning());
    manager_->stopRangingBeacons(region_);
    EXPECT_FALSE(service_->isScanning());
    EXPECT_TRUE(pump([&] { return discoveryCalls(QStringLiteral("StopDiscovery")) == 1; }));
}

// The manager's rule holds on this service too: once the region is no longer
// watched, neither the state asked for, nor ranging, nor the exit window's
// end reaches the delegate, and the scan ends.
TEST_F(ScanningLocationServiceTest, NothingQueuedForTheRegionIsToldAfterItsStop)
{
    manager_->startMonitoring(region_);
    manager_->startRangingBeacons(region_);
    bluez_->python(heardBeacon, {"AA:00:00:00:00:01", "004c", beaconData(1, 2), "-60"});
    ASSERT_TRUE(pump([&] { return recorder_.events.contains(QStringLiteral("enter")); }));
    recorder_.take();
    recorder_.ranged.clear();

    // The requested state, the next ranging tick and the running exit window are all pending when
    // both stops come in the same turn.
    manager_->requestState(region_);
    manager_->stopMonitoring(region_);
    manager_->stopRangingBeacons(region_);
    ASSERT_TRUE(pump([&] { return discoveryCalls(QStringLiteral("StopDiscovery")) == 1; }));
    // Running past the exit window shows that its end is not reported either.
    scheduler_.advanceBy(ScanningLocationService::exitWindow + 1s);
    EXPECT_TRUE(recorder_.take().isEmpty());
    EXPECT_TRUE(recorder_.ranged.empty());
    EXPECT_FALSE(service_->isScanning());
}

TEST_F(ScanningLocationServiceTest, TheAdapterPoweredOffEndsTheRegionAndTheScanResumesWithThePower)
{
    manager_->startMonitoring(region_);
    bluez_->python(heardBeacon, {"AA:00:00:00:00:01", "004c", beaconData(1, 2), "-60"});
    ASSERT_TRUE(pump([&] { return recorder_.events.contains(QStringLiteral("enter")); }));
    recorder_.take();

    // With the adapter off, the region is reported outside and exited, and the service stops
    // scanning.
    setAdapterPowered(false);
    ASSERT_TRUE(pump([&] { return recorder_.events.size() >= 2; }));
    EXPECT_EQ(recorder_.take(), QStringList({QStringLiteral("outside"), QStringLiteral("exit")}));
    EXPECT_FALSE(service_->isScanning());

    setAdapterPowered(true);
    // With the power back, the service scans again by itself, giving a second StartDiscovery.
    ASSERT_TRUE(pump([&] { return service_->isScanning(); }));
    EXPECT_TRUE(pump([&] { return discoveryCalls(QStringLiteral("StartDiscovery")) == 2; }));
}

TEST_F(ScanningLocationServiceTest, ABeaconEntryAfterAnotherMakersEntryIsHeard)
{
    manager_->startMonitoring(region_);
    ASSERT_TRUE(pump([&] { return discoveryCalls(QStringLiteral("StartDiscovery")) == 1; }));
    recorder_.take();
    // One advertisement with two makers' entries; the other maker's company
    // identifier is the lower one.
    bluez_->python(QStringLiteral(R"(
path = add_device('AA:00:00:00:00:01')
data = dbus.Dictionary({dbus.UInt16(0x0006): dbus.Array(bytes.fromhex('0109'), signature='y'),
                        dbus.UInt16(0x004c): dbus.Array(bytes.fromhex(sys.argv[2]), signature='y')}, signature='qv')
mock(path).EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                      ['org.bluez.Device1', dbus.Dictionary({'RSSI': dbus.Int16(-60), 'ManufacturerData': data}, signature='sv'),
                       dbus.Array([], signature='s')])
)"),
                   {beaconData(1, 2)});
    // The region is still entered, so the entry under the other company does not keep the service
    // from reading the beacon's.
    ASSERT_TRUE(pump([&] { return recorder_.events.size() >= 2; }));
    EXPECT_EQ(recorder_.take(), QStringList({QStringLiteral("inside"), QStringLiteral("enter")}));
}

TEST_F(ScanningLocationServiceTest, BlueZRestartingResetsTheRadioAndTheRegionScansAgainOnTheNewDaemon)
{
    std::vector<platform::bluetooth::ManagerState> states;
    // Records every radio state change through the daemon restart.
    radio_->addStateObserver([&](platform::bluetooth::ManagerState state) { states.push_back(state); });
    const auto set = radio_->createAdvertisingSet();
    ASSERT_TRUE(radio_->startAdvertising(set, {QStringLiteral("Mivo1"), {}}));
    manager_->startMonitoring(region_);
    ASSERT_TRUE(pump([&] { return discoveryCalls(QStringLiteral("StartDiscovery")) == 1; }));

    // The new daemon's recorded calls start from zero, so one StartDiscovery afterwards means the
    // service asked again.
    bluez_->restart();
    // The new daemon knows no discovery and no advertisement of ours: the
    // scan is asked for again, the advertisement has ended.
    ASSERT_TRUE(pump([&] { return discoveryCalls(QStringLiteral("StartDiscovery")) == 1; }));
    // The radio reports resetting, then poweredOn, and no other state.
    EXPECT_EQ(states, (std::vector{platform::bluetooth::ManagerState::resetting, platform::bluetooth::ManagerState::poweredOn}));
    EXPECT_TRUE(service_->isScanning());
    EXPECT_FALSE(radio_->isAdvertising(set));
    bluez_->python(heardBeacon, {"AA:00:00:00:00:01", "004c", beaconData(1, 2), "-60"});
    EXPECT_TRUE(pump([&] { return recorder_.events.contains(QStringLiteral("enter")); }));
}

TEST_F(ScanningLocationServiceTest, TheProgramHearsTheRegionOnTheBlueZRadioAndKeepsTheSimulatedServiceOnTheSimulatedAir)
{
    QTemporaryDir home;
    // Points the app home at an empty directory, so the choice below does not depend on this
    // machine's files.
    platform::AppHome::setPath(home.path());
    platform::LogCapture log;

    // A simulated radio keeps the simulated service rather than the scanning one.
    selectSystemLocationService(platform::bluetooth::sim::Air::create()->addDevice("phone"));
    EXPECT_FALSE(std::dynamic_pointer_cast<ScanningLocationService>(LocationService::systemDefault()));

    selectSystemLocationService(radio_);
    auto chosen = std::dynamic_pointer_cast<ScanningLocationService>(LocationService::systemDefault());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->authorizationStatus(), AuthorizationStatus::authorizedAlways);
    // Exactly one line is logged for the choice, naming the authorisation in use.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "Location: beacons heard by scanning on the Bluetooth adapter; authorisation authorizedAlways")});
    // Resets the process-wide default and the app home, so later tests do not see them.
    LocationService::setSystemDefault(nullptr);
    platform::AppHome::setPath({});
}

} // namespace

TEST(ScanningLocationService, AuthorisationIsASettingThatDefaultsToAlways)
{
    QTemporaryDir dir;
    platform::UserDefaults settings(dir.filePath(QStringLiteral("settings.plist")));
    struct Case {
        QVariant value;
        AuthorizationStatus expected;
        bool logged;
    };
    // No value gives always, and each known status name gives that status; an unknown name such as
    // always gives denied and logs one line.
    for (const Case& c : {Case{QVariant(), AuthorizationStatus::authorizedAlways, false},
                          Case{QStringLiteral("authorizedWhenInUse"), AuthorizationStatus::authorizedWhenInUse, false},
                          Case{QStringLiteral("denied"), AuthorizationStatus::denied, false},
                          Case{QStringLiteral("notDetermined"), AuthorizationStatus::notDetermined, false},
                          Case{QStringLiteral("always"), AuthorizationStatus::denied, true}}) {
        SCOPED_TRACE(c.value.toString().toStdString());
        settings.set(ScanningLocationService::authorizationKey, c.value);
        platform::LogCapture log;
        EXPECT_EQ(ScanningLocationService::authorizationFrom(settings), c.expected);
        EXPECT_EQ(log.lines().size(), c.logged ? 1 : 0);
    }
}

TEST(ScanningLocationService, ScansOnlyWhenAuthorised)
{
    VirtualScheduler scheduler;
    ScopedScheduler use(scheduler);
    auto air = platform::bluetooth::sim::Air::create();
    auto radio = air->addDevice("phone");
    // Denied and not determined leave the scan off; either kind of granted authorisation starts it
    // once ranging begins.
    for (auto [status, scans] : {std::pair{AuthorizationStatus::denied, false}, std::pair{AuthorizationStatus::notDetermined, false},
                                 std::pair{AuthorizationStatus::authorizedWhenInUse, true},
                                 std::pair{AuthorizationStatus::authorizedAlways, true}}) {
        // Each pass makes a new service and manager over the same radio, and both go at the end of
        // the pass.
        auto service = ScanningLocationService::create(radio, status);
        LocationManager manager(service);
        manager.startRangingBeacons({proximityUUID, 1, 2, QStringLiteral("MYBEACON")});
        EXPECT_EQ(service->isScanning(), scans) << int(status);
    }
}
