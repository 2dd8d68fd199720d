// The BlueZ backend against python-dbusmock's BlueZ template on a private bus,
// extended here with what the template lacks (the advertising manager, GATT
// objects). Never the machine's own system bus.
#include "platform/bluetooth/bluez/BluezRadio.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/foundation/Log.h"
#include "support/BluezStandIn.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace platform::bluetooth;
using platform::bluetooth::bluez::BluezRadio;
using testsupport::BluezStandIn;
using testsupport::pump;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// The service the reader advertises and scans filter on. The test expects it in lower case
// wherever BlueZ or the radio's exported objects carry it, so it is passed lower-cased to the
// Python side.
const QString readerService = QStringLiteral("5A0F3C41-77D2-4E8B-9C1A-0B6E2D9F8A10");
// Object path of the mock's one adapter, on which discovery and advertising-manager calls are
// recorded.
const QString hci = QStringLiteral("/org/bluez/hci0");

// Each test gets a fresh mock BlueZ on its own bus; tests open the radio through openRadio so the
// fixture holds it too.
class BluezRadioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the tools the mock needs the test is skipped and bluez_ stays null; TearDown's
        // resets then have nothing to drop.
        if (const QString missing = BluezStandIn::missingTools(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        bluez_ = std::make_unique<BluezStandIn>();
    }

    void TearDown() override
    {
        // The radio was opened on the mock's connection, so it is released first, before the mock
        // and its bus go away.
        radio_.reset();
        bluez_.reset();
    }

    // The calls recorded on the adapter for one method; for RegisterAdvertisement the entries are
    // the registered object paths, which tests pass back to the bus, and the list's size is the
    // number of calls.
    QStringList registeredPaths(const QString& method = QStringLiteral("RegisterAdvertisement"))
    {
        return bluez_->calls(hci, method);
    }

    std::shared_ptr<BluezRadio> openRadio()
    {
        // Kept in radio_ as well, so helpers that take no radio argument and TearDown reach the
        // same one.
        radio_ = BluezRadio::open(bluez_->connection());
        return radio_;
    }

    // Reads an advertisement object straight from the radio's own bus name, printing its Type, its
    // LocalName or '-', and its comma-joined ServiceUUIDs, so a test compares one line.
    QString advertisementProperties(const QString& path)
    {
        return bluez_->python(QStringLiteral(R"(
props = bus.get_object(sys.argv[2], sys.argv[3]).GetAll('org.bluez.LEAdvertisement1', dbus_interface='org.freedesktop.DBus.Properties')
print(props['Type'], props.get('LocalName', '-'), ','.join(props.get('ServiceUUIDs', [])))
)"),
                              {bluez_->connection().baseService(), path});
    }

    // Calls the template's powered helper; the mock signals Powered only when the value changes,
    // so powering an adapter that is already on sends nothing.
    void setAdapterPowered(bool powered)
    {
        bluez_->python(QStringLiteral("powered(sys.argv[2] == '1')"), {powered ? QStringLiteral("1") : QStringLiteral("0")});
    }

    // Lets the radio take in every signal BlueZ sent so far: the bus answers
    // a call on the radio's connection after it has passed them on.
    void takeInSignals()
    {
        // The reply to this round trip is queued behind any signals already sent, so once it is
        // back they have all arrived.
        bluez_->connection().interface()->isServiceRegistered(QStringLiteral("org.bluez"));
        // Runs the radio's handlers for the signals that have arrived.
        QCoreApplication::processEvents();
    }

    int callCount(const QString& path, const QString& method)
    {
        // The expression len(a) yields one entry per call, so the list's length is the count; the
        // entries themselves are not looked at.
        return int(bluez_->calls(path, method, QStringLiteral("len(a)")).size());
    }

    // The calls the radio made to BlueZ, by method.
    std::map<QString, int> radioCalls() { return bluez_->callsFrom(bluez_->connection().baseService()); }

    // BlueZ with a reader heard on a scan for the reader service, whose
    // reports land in reports_. The reader's device path; empty on failure.
    QString startWithReaderHeard(int rssi);
    // Takes its peer from reports_[0], so startWithReaderHeard must have succeeded first.
    std::optional<Radio::Token> connectToReader(const QString& reader, std::map<QString, quint64>* handles);

    std::unique_ptr<BluezStandIn> bluez_;
    std::shared_ptr<BluezRadio> radio_;
    // Reports of the scan that startWithReaderHeard starts; reports_[0].peer is the reader the
    // connection tests use.
    std::vector<ScanReport> reports_;
    // Set by connectToReader so a test can list the reader service's characteristics again.
    quint64 readerServiceHandle_ = 0;
    // Outer optional: whether the link ended at all; inner: the error it ended with, none when the
    // caller asked for the end.
    std::optional<std::optional<BluetoothError>> disconnected_;
};

// The advertisement most tests start: a local name and the reader service as its one service UUID.
AdvertisementData cardAdvertisement(const QString& name)
{
    return {name, {BluetoothUUID::parse(readerService)}};
}

// The advertising manager of an adapter with one free advertising instance,
// run the way bluetoothd runs it: a registration is refused while the
// instance is held; an unregistered instance is freed only a little later
// (bluetoothd frees it from an idle callback), so two registrations swapped
// back to back are refused too; unregistering what it does not hold is
// refused. On registration it reads the object, then follows the object's
// PropertiesChanged signals; each state it would put on the air is kept, as
// "name uuids discoverable", for the test interface's Aired().
// %1: the radio's bus name.
const QString oneInstanceRegister = QString::fromUtf8(R"py(
if not hasattr(self, 'held'):
    self.held, self.freeing, self.aired = set(), set(), []
    self.describe = lambda p: '%s %s %s' % (p.get('LocalName', '-'), ','.join(p.get('ServiceUUIDs', [])), bool(p.get('Discoverable', False)))
if self.held:
    raise dbus.exceptions.DBusException('Maximum advertisements reached', name='org.bluez.Error.NotPermitted')
path = str(args[0])
self.held.add(path)
props = dict(self.connection.get_object('%1', path).GetAll('org.bluez.LEAdvertisement1', dbus_interface='org.freedesktop.DBus.Properties'))
self.aired.append(self.describe(props))
self.connection.add_signal_receiver(
    lambda iface, changed, gone, s=self, p=props: (p.update(changed), [p.pop(k, None) for k in gone], s.aired.append(s.describe(p))),
    signal_name='PropertiesChanged', dbus_interface='org.freedesktop.DBus.Properties', path=path)
)py");
// The GLib timer returns False, so it fires once. For its 500 ms the path stays held and is marked
// freeing, so a second unregister in that time is refused as well.
const QString oneInstanceUnregister = QString::fromUtf8(R"py(
from gi.repository import GLib
path = str(args[0])
if path not in self.held or path in self.freeing:
    raise dbus.exceptions.DBusException('Does Not Exist', name='org.bluez.Error.DoesNotExist')
self.freeing.add(path)
GLib.timeout_add(500, lambda s=self, p=path: (s.held.discard(p), s.freeing.discard(p), False)[-1])
)py");
// Installed after start, with the unregister body passed as argv[2]. Aired returns the states the
// register body has kept, or an empty list before any registration.
const QString installOneInstanceManager = QString::fromUtf8(R"py(
mock(hci).AddMethod('org.bluez.LEAdvertisingManager1', 'UnregisterAdvertisement', 'o', '', sys.argv[2])
mock(hci).AddMethod('org.nvxmid.Test', 'Aired', '', 'as', 'ret = getattr(self, "aired", [])')
)py");

// With one instance and a delayed free, any unregister followed by a register would be refused, so
// passing requires the radio to keep one registration and change the exported object in place.
TEST_F(BluezRadioTest, TheCycleChangesOneRegisteredDiscoverableAdvertisementInPlace)
{
    // The register body reads the advertisement back from the radio's bus name, so that name is
    // filled in before start.
    bluez_->start(oneInstanceRegister.arg(bluez_->connection().baseService()));
    bluez_->python(installOneInstanceManager, {oneInstanceUnregister});
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    // Captures the log from here; the whole cycle must log nothing.
    platform::LogCapture log;
    const auto set = radio->createAdvertisingSet();
    // Empty output means no states were aired; splitting it would give one empty entry instead.
    auto aired = [&] {
        const QString out = bluez_->python(QStringLiteral("print('\\n'.join(obj(hci).Aired(dbus_interface='org.nvxmid.Test')))"));
        return out.isEmpty() ? QStringList{} : out.split(u'\n');
    };

    // Twelve ticks of the cycle, each stopping the advertisement and starting
    // the next one, as the card's timer does every 0.3 s.
    QStringList expected;
    for (int tick = 0; tick < 12; ++tick) {
        const QString name = tick % 2 ? QStringLiteral("Mivo2") : QStringLiteral("Mivo1");
        // The tick number becomes the last two digits, so tick 3 gives ...134503 and every aired
        // state differs from the one before.
        const QString uuid = QStringLiteral("0c22384e-5a0c-2238-0020-2405171345%1").arg(tick, 2, 10, QLatin1Char('0'));
        // The first tick has nothing to stop.
        if (tick > 0) radio->stopAdvertising(set);
        ASSERT_TRUE(radio->startAdvertising(set, {name, {BluetoothUUID::parse(uuid)}}));
        // The UUID is expected as written here, in lower case, and Discoverable as True.
        expected << name + u' ' + uuid + QStringLiteral(" True");
        // Waits for the mock to have seen this tick's state before the next tick, so a lost or
        // merged update fails at its own tick.
        ASSERT_TRUE(waitUntil([&] { return aired().size() == expected.size(); })) << tick;
    }
    EXPECT_EQ(aired(), expected);
    // One registration for all twelve ticks: every change reached BlueZ through PropertiesChanged
    // alone.
    EXPECT_EQ(registeredPaths().size(), 1);
    EXPECT_TRUE(radio->isAdvertising(set));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();

    radio->stopAdvertising(set);
    EXPECT_FALSE(radio->isAdvertising(set));
    // A real stop unregisters the path, so the unregistered list matches the registered one.
    ASSERT_TRUE(waitUntil([&] { return registeredPaths(QStringLiteral("UnregisterAdvertisement")) == registeredPaths(); }));
}

TEST_F(BluezRadioTest, ReleasedByBlueZTheAdvertisementEndsAndIsRegisteredAgainOnTheNextStart)
{
    bluez_->start();
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    const auto set = radio->createAdvertisingSet();
    ASSERT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo1"))));
    ASSERT_TRUE(waitUntil([&] { return registeredPaths().size() == 1; }));

    // BlueZ's Release on the radio's exported object, made from a second client, as if bluetoothd
    // had dropped the advertisement itself.
    bluez_->python(QStringLiteral("bus.get_object(sys.argv[2], sys.argv[3]).Release(dbus_interface='org.bluez.LEAdvertisement1')"),
                   {bluez_->connection().baseService(), registeredPaths().at(0)});
    // Release comes in as a call to the radio, so the end is awaited with a longer timeout.
    ASSERT_TRUE(waitUntil([&] { return !radio->isAdvertising(set); }, 5000));
    // Nothing left to unregister; the next start registers it again.
    radio->stopAdvertising(set);
    ASSERT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo2"))));
    ASSERT_TRUE(waitUntil([&] { return registeredPaths().size() == 2; }));
    // No UnregisterAdvertisement at all: the released registration is not undone, and the new one
    // has not been stopped yet.
    EXPECT_TRUE(registeredPaths(QStringLiteral("UnregisterAdvertisement")).isEmpty());
    // The second registration carries the second start's data: type peripheral, the new name, and
    // the reader UUID in lower case.
    EXPECT_EQ(advertisementProperties(registeredPaths().at(1)), QStringLiteral("peripheral Mivo2 ") + readerService.toLower());
    radio->stopAdvertising(set);
    EXPECT_TRUE(waitUntil([&] { return registeredPaths(QStringLiteral("UnregisterAdvertisement")).size() == 1; }));
}

TEST_F(BluezRadioTest, TheSizeWarningLeavesOutTheLocalNameThatGoesInTheScanResponse)
{
    bluez_->start();
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    const auto set = radio->createAdvertisingSet();
    // Replaces the reader UUID's last two digits with last + 10, so uuid(1) ends in 11 and uuid(2)
    // in 12: distinct 128-bit UUIDs.
    const auto uuid = [](int last) { return BluetoothUUID::parse(readerService.left(34) + QString::number(last + 10)); };
    struct Case {
        AdvertisementData data;
        bool warned;
    };
    // The legacy advertising payload is 31 octets. A long name with one UUID is not warned about,
    // since the name may go in the scan response; two 128-bit UUIDs take 32 octets of UUID alone,
    // so even a short name warns.
    for (const Case& c : {Case{{QStringLiteral("A rather long local name"), {uuid(1)}}, false},
                          Case{{QStringLiteral("Mivo1"), {uuid(1), uuid(2)}}, true}}) {
        platform::LogCapture log;
        ASSERT_TRUE(radio->startAdvertising(set, c.data));
        // Both cases carry a name, so it can be dereferenced for the failure message.
        EXPECT_EQ(log.contains(QStringLiteral("does not fit 31 octets")), c.warned) << c.data.localName->toStdString();
    }
}

TEST_F(BluezRadioTest, PoweringTheAdapterOffEndsAdvertisingAndIsTheManagersState)
{
    bluez_->start();
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    std::vector<ManagerState> states;
    // One state, poweredOff, is expected, so adding the observer must not report the current
    // state.
    radio->addStateObserver([&](ManagerState state) { states.push_back(state); });
    const auto set = radio->createAdvertisingSet();
    ASSERT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo1"))));

    setAdapterPowered(false);
    ASSERT_TRUE(waitUntil([&] { return radio->state() == ManagerState::poweredOff; }));
    EXPECT_EQ(states, std::vector<ManagerState>{ManagerState::poweredOff});
    EXPECT_FALSE(radio->isAdvertising(set));
    // While the adapter is off, advertising and scanning are refused at once rather than queued.
    EXPECT_FALSE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo2"))));
    EXPECT_FALSE(radio->startScan({}, [](const ScanReport&) {}));

    setAdapterPowered(true);
    ASSERT_TRUE(waitUntil([&] { return radio->state() == ManagerState::poweredOn; }));
    // Once powered on again, the same set starts without being created again.
    EXPECT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo2"))));
}

TEST_F(BluezRadioTest, ARefusalIsSaidInOneLineAndEndsTheAdvertisement)
{
    // Every RegisterAdvertisement is answered with the bus's AccessDenied, the error a policy
    // refusal gives.
    bluez_->start(QStringLiteral("raise dbus.exceptions.DBusException('Rejected send message', "
                              "name='org.freedesktop.DBus.Error.AccessDenied')"));
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    platform::LogCapture log;
    const auto set = radio->createAdvertisingSet();
    ASSERT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo1"))));

    ASSERT_TRUE(waitUntil([&] { return !radio->isAdvertising(set); }));
    // Exactly one line: the refusal, with nothing else logged around it.
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Bluetooth: BlueZ refused RegisterAdvertisement: Rejected send message")));
    // Root is let in by every policy: the group is no reason then.
    if (geteuid() == 0) {
        EXPECT_FALSE(log.contains(QStringLiteral("bluetooth group")));
    }
}

// The stand-in refuses what bluetoothd refuses, and is silent where it is:
// the backend's tests below count on it. Each line: what was asked, and
// bluetoothd's answer.
TEST_F(BluezRadioTest, TheStandInRefusesAndKeepsQuietAsBluetoothdDoes)
{
    bluez_->start();
    // A second client on a GLib main loop, so requests can overlap and their answers be collected
    // as they come; argv[1] is the bus address and argv[2] the reader service.
    const QString out = bluez_->python(QStringLiteral(R"py(
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
b = dbus.bus.BusConnection(sys.argv[1], mainloop=DBusGMainLoop())
answers, powers = [], []
def ask(label, path, iface, method, *args):
    getattr(dbus.Interface(b.get_object('org.bluez', path), iface), method)(
        *args, reply_handler=lambda *r: answers.append(label + ': ok'),
        error_handler=lambda e: answers.append(label + ': ' + e.get_dbus_name()))
def until(done):
    loop = GLib.MainLoop()
    def check():
        if done():
            loop.quit()
        return True
    GLib.timeout_add(5, check)
    loop.run()
dev = add_device('AA:BB:CC:00:00:09')
chrc = test().AddGattCharacteristic(test().AddGattService(dev, dbus.UInt16(0x10), sys.argv[2]), dbus.UInt16(0x11),
                                    sys.argv[2], dbus.Array(['write'], signature='s'))
# Long enough that the second request comes while the first is pending.
for path, method in [(hci, 'StopDiscovery'), (dev, 'Connect'), (chrc, 'WriteValue')]:
    test().SetDelay(path, method, dbus.UInt32(300))
ask('start', hci, 'org.bluez.Adapter1', 'StartDiscovery')
until(lambda: len(answers) == 1)
ask('stop', hci, 'org.bluez.Adapter1', 'StopDiscovery')
ask('start while stopping', hci, 'org.bluez.Adapter1', 'StartDiscovery')
until(lambda: len(answers) == 3)
ask('connect', dev, 'org.bluez.Device1', 'Connect')
ask('connect while connecting', dev, 'org.bluez.Device1', 'Connect')
until(lambda: len(answers) == 5)
ask('write', chrc, 'org.bluez.GattCharacteristic1', 'WriteValue', dbus.ByteArray(b'1'), {'type': 'request'})
ask('write while writing', chrc, 'org.bluez.GattCharacteristic1', 'WriteValue', dbus.ByteArray(b'2'), {'type': 'request'})
until(lambda: len(answers) == 7)
test().SetDelay(dev, 'Connect', dbus.UInt32(3600000))
ask('disconnect', dev, 'org.bluez.Device1', 'Disconnect')
until(lambda: len(answers) == 8)
ask('connect that outlasts the caller', dev, 'org.bluez.Device1', 'Connect')
ask('disconnect while connecting', dev, 'org.bluez.Device1', 'Disconnect')
until(lambda: len(answers) == 10)
b.add_signal_receiver(lambda iface, changed, gone: powers.append(bool(changed['Powered'])) if 'Powered' in changed else None,
                      'PropertiesChanged', 'org.freedesktop.DBus.Properties', 'org.bluez', hci)
# The match is in place once the bus has answered a later call.
b.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'GetId', '', [])
powered(True)
powered(False)
until(lambda: False in powers)
print('\n'.join(answers + ['Powered signalled: %s' % powers]))
)py"),
                                       {readerService.toLower()});
    // Answers are in arrival order, so a refusal of the second request comes before the ok of the
    // delayed first. Only Powered False is signalled, since the adapter was already on.
    EXPECT_EQ(out.split(u'\n'), QStringList({QStringLiteral("start: ok"),
                                             QStringLiteral("start while stopping: org.bluez.Error.InProgress"),
                                             QStringLiteral("stop: ok"),
                                             QStringLiteral("connect while connecting: org.bluez.Error.InProgress"),
                                             QStringLiteral("connect: ok"),
                                             QStringLiteral("write while writing: org.bluez.Error.InProgress"),
                                             QStringLiteral("write: ok"),
                                             QStringLiteral("disconnect: ok"),
                                             QStringLiteral("connect that outlasts the caller: org.bluez.Error.Failed"),
                                             QStringLiteral("disconnect while connecting: ok"),
                                             QStringLiteral("Powered signalled: [False]")}));
}

// The card's cycle goes on while BlueZ refuses its advertisement: each tick
// asks again. A refusal that repeats is said once, again when it changes,
// and its end is said with the count; the size warning is said once too.
TEST_F(BluezRadioTest, ARepeatedRefusalIsSaidOnceThenWhenItChangesAndWhenItEnds)
{
    // Six NotPermitted refusals, then three Failed, then from the tenth try on the template's own
    // success.
    bluez_->start(QStringLiteral(R"py(
self.tries = getattr(self, 'tries', 0) + 1
if self.tries <= 6:
    raise dbus.exceptions.DBusException('Maximum advertisements reached', name='org.bluez.Error.NotPermitted')
if self.tries <= 9:
    raise dbus.exceptions.DBusException('Failed to register advertisement', name='org.bluez.Error.Failed')
)py"));
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    platform::LogCapture log;
    const auto set = radio->createAdvertisingSet();
    const auto uuid = [](int last) { return BluetoothUUID::parse(readerService.left(34) + QString::number(last + 10)); };
    // Each tick stops and starts as the card's cycle does, whether or not the last start was
    // refused.
    for (int tick = 0; tick < 12; ++tick) {
        // Two 128-bit UUIDs do not fit a legacy advertisement.
        radio->stopAdvertising(set);
        // The name and the second UUID alternate with the tick's parity, so consecutive ticks
        // never carry the same data.
        ASSERT_TRUE(radio->startAdvertising(set, {QStringLiteral("Mivo%1").arg(tick % 2 + 1), {uuid(1), uuid(tick % 2 + 2)}}));
        // Registrations stop at ten: the tenth succeeds, and the later ticks change the held
        // registration in place.
        ASSERT_TRUE(waitUntil([&] { return registeredPaths().size() == std::min(tick + 1, 10); })) << tick;
        // The first nine ticks are refused, so the set must be seen not advertising before the
        // next tick.
        if (tick < 9) {
            ASSERT_TRUE(waitUntil([&] { return !radio->isAdvertising(set); })) << tick;
        }
    }
    // Four lines for twelve ticks: the size warning once, each distinct refusal once, and the
    // recovery with its count of 9.
    ASSERT_TRUE(waitUntil([&] { return log.lines().size() == 4; })) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(log.lines(),
              QStringList({QStringLiteral("Bluetooth: the advertisement does not fit 31 octets; BlueZ may refuse it"),
                           QStringLiteral("Bluetooth: BlueZ refused RegisterAdvertisement: Maximum advertisements reached "
                                          "(org.bluez.Error.NotPermitted)"),
                           QStringLiteral("Bluetooth: BlueZ refused RegisterAdvertisement: Failed to register advertisement "
                                          "(org.bluez.Error.Failed)"),
                           QStringLiteral("Bluetooth: RegisterAdvertisement succeeded again after 9 failures")}));
    EXPECT_TRUE(radio->isAdvertising(set));
    radio->stopAdvertising(set);
    EXPECT_TRUE(waitUntil([&] { return registeredPaths(QStringLiteral("UnregisterAdvertisement")).size() == 1; }));
}

TEST_F(BluezRadioTest, SelectionFallsBackToTheSimulatedAirWithoutBlueZ)
{
    platform::LogCapture log;
    // The mock was never started, so nothing owns org.bluez on this bus.
    auto radio = bluez::selectRadio(bluez_->connection(), QString());
    EXPECT_FALSE(std::dynamic_pointer_cast<BluezRadio>(radio));
    // The fallback is the very radio that systemDefault returns.
    EXPECT_EQ(radio, Radio::systemDefault());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Bluetooth: BlueZ does not answer on the system bus; the simulated air")});
}

TEST_F(BluezRadioTest, SelectionSaysWhenBlueZHasNoAdapter)
{
    bluez_->start();
    // The template's RemoveAdapter leaves BlueZ answering but with no adapter.
    bluez_->python(QStringLiteral("dbus.Interface(obj('/'), 'org.bluez.Mock').RemoveAdapter('hci0')"));
    platform::LogCapture log;
    EXPECT_FALSE(std::dynamic_pointer_cast<BluezRadio>(bluez::selectRadio(bluez_->connection(), QString())));
    // Asked for BlueZ explicitly, the result is still the simulated air, and the log line names
    // the request.
    EXPECT_FALSE(std::dynamic_pointer_cast<BluezRadio>(bluez::selectRadio(bluez_->connection(), QStringLiteral("bluez"))));
    EXPECT_EQ(log.lines(),
              QStringList({QStringLiteral("Bluetooth: BlueZ has no adapter; the simulated air"),
                           QStringLiteral("Bluetooth: NVXMID_BLUETOOTH=bluez but BlueZ has no adapter; the simulated air instead")}));
}

// The mock takes an extra bus policy rule; here it denies the ObjectManager interface of
// org.bluez, so listing BlueZ's objects fails with the bus's own error.
TEST(BluezSelection, ABusPolicyDenialIsSaidAsSuchNotAsAMissingAdapter)
{
    if (const QString missing = BluezStandIn::missingTools(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    // The system bus's policy refusing this user BlueZ's object listing.
    BluezStandIn bluez(QStringLiteral(
        "<deny send_destination=\"org.bluez\" send_interface=\"org.freedesktop.DBus.ObjectManager\"/>"));
    bluez.start();
    platform::LogCapture log;
    EXPECT_FALSE(std::dynamic_pointer_cast<BluezRadio>(bluez::selectRadio(bluez.connection(), QStringLiteral("bluez"))));
    ASSERT_EQ(log.lines().size(), 1);
    const QString line = log.lines().at(0);
    // Only the start and the end of the line are fixed; the bus's full error text between them is
    // not compared.
    EXPECT_TRUE(line.startsWith(QStringLiteral(
        "Bluetooth: NVXMID_BLUETOOTH=bluez but the system bus denied access to BlueZ (Rejected send message")))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("; the simulated air instead"))) << line.toStdString();
    if (geteuid() == 0) {
        EXPECT_FALSE(line.contains(QStringLiteral("bluetooth group")));
    }
}

TEST_F(BluezRadioTest, SelectionTakesBlueZWhenItAnswersUnlessTheSimulatedAirIsForced)
{
    bluez_->start();
    platform::LogCapture log;
    EXPECT_TRUE(std::dynamic_pointer_cast<BluezRadio>(bluez::selectRadio(bluez_->connection(), QString())));
    // Asking for "sim" forces the simulated air even with BlueZ answering.
    EXPECT_FALSE(std::dynamic_pointer_cast<BluezRadio>(bluez::selectRadio(bluez_->connection(), QStringLiteral("sim"))));
    EXPECT_EQ(log.lines(), QStringList({QStringLiteral("Bluetooth: BlueZ, adapter /org/bluez/hci0 (poweredOn)"),
                                        QStringLiteral("Bluetooth: the simulated air (NVXMID_BLUETOOTH=sim)")}));
}

// A device that BlueZ lists during discovery: the template's device, then
// the given Device1 properties as BlueZ signals them when it hears the peer.
// Prints the device's path.
const QString heardDevice = QString::fromUtf8(R"py(
path = add_device(sys.argv[2])
update(path, eval(sys.argv[3]))
print(path)
)py");

// Device1 properties of a reader, with its service UUID in lower case and an Int16 RSSI;
// readerProperties(-60) gives 'RSSI': dbus.Int16(-60).
QString readerProperties(int rssi)
{
    return QStringLiteral("{'UUIDs': dbus.Array(['%1'], signature='s'), 'RSSI': dbus.Int16(%2)}")
        .arg(readerService.toLower())
        .arg(rssi);
}

// Returns an empty path early if the radio does not open or the scan is refused. Otherwise it
// waits for the first report, so reports_[0] exists for the caller.
QString BluezRadioTest::startWithReaderHeard(int rssi)
{
    bluez_->start();
    if (!openRadio() || !radio_->startScan({{BluetoothUUID::parse(readerService)}, true},
                                           [this](const ScanReport& report) { reports_.push_back(report); }))
        return {};
    // Address ...:01 is the reader; later tests connect to it and drop it by this address.
    const QString reader = bluez_->python(heardDevice, {QStringLiteral("AA:BB:CC:00:00:01"), readerProperties(rssi)});
    return waitUntil([&] { return !reports_.empty(); }) ? reader : QString();
}

// Rebuilds the advertisement from the raw bytes a report carries, which is how a test sees its
// service UUIDs.
std::optional<AdvertisementData> decoded(const ScanReport& report)
{
    return AdvertisementData::decode(report.advertisingData);
}

TEST_F(BluezRadioTest, AScanFiltersForItsServiceAndReportsEachSignalChange)
{
    bluez_->start();
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    std::vector<ScanReport> reports;
    const auto scan = radio->startScan({{BluetoothUUID::parse(readerService)}, true},
                                       [&](const ScanReport& report) { reports.push_back(report); });
    ASSERT_TRUE(scan);
    // Discovery starts asynchronously, so the call is awaited before the filter is checked.
    ASSERT_TRUE(waitUntil([&] { return bluez_->calls(hci, QStringLiteral("StartDiscovery"), QStringLiteral("len(a)")).size() == 1; }));
    // The filter carries the scan's UUIDs in lower case, transport le, and DuplicateData on, so
    // repeated advertisements are passed on.
    EXPECT_EQ(bluez_->calls(hci, QStringLiteral("SetDiscoveryFilter"),
                            QStringLiteral("' '.join([','.join(a[0]['UUIDs']), a[0]['Transport'], str(bool(a[0]['DuplicateData']))])")),
              QStringList{readerService.toLower() + QStringLiteral(" le True")});

    // A device without the service is heard first; it is not reported.
    bluez_->python(heardDevice, {QStringLiteral("AA:BB:CC:00:00:02"), QStringLiteral("{'RSSI': dbus.Int16(-40)}")});
    const QString reader = bluez_->python(heardDevice, {QStringLiteral("AA:BB:CC:00:00:01"), readerProperties(-60)});
    bluez_->python(QStringLiteral("update(sys.argv[2], {'RSSI': dbus.Int16(-52)})"), {reader});
    ASSERT_TRUE(waitUntil([&] { return reports.size() >= 2; }));
    // Exactly two: the device without the service is filtered out, and the reader gives one report
    // when it appears and one when its RSSI changes.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].rssi, -60);
    EXPECT_EQ(reports[1].rssi, -52);
    // One device keeps one peer identifier across its reports, and that identifier is not null.
    EXPECT_EQ(reports[0].peer, reports[1].peer);
    EXPECT_FALSE(reports[0].peer.isNull());
    ASSERT_TRUE(decoded(reports[1]));
    EXPECT_EQ(decoded(reports[1])->serviceUUIDs, std::vector<BluetoothUUID>{BluetoothUUID::parse(readerService)});

    radio->stopScan(*scan);
    EXPECT_FALSE(radio->isScanning(*scan));
    EXPECT_TRUE(waitUntil([&] { return bluez_->calls(hci, QStringLiteral("StopDiscovery"), QStringLiteral("len(a)")).size() == 1; }));
}

TEST_F(BluezRadioTest, EveryAdvertisementOfAReaderStandingStillIsReportedAlsoToAScanThatJoinsLate)
{
    bluez_->start();
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    std::vector<ScanReport> beacons, readers;
    // A scan with no UUIDs takes every device.
    ASSERT_TRUE(radio->startScan({{}, true}, [&](const ScanReport& report) { beacons.push_back(report); }));
    const QString reader = bluez_->python(heardDevice, {QStringLiteral("AA:BB:CC:00:00:01"), readerProperties(-60)});
    ASSERT_TRUE(waitUntil([&] { return !beacons.empty(); }));
    bluez_->python(QStringLiteral("pass")); // the device's signals are in
    QCoreApplication::processEvents();
    // Baseline, so only the reports that come after the reader scan joins are counted.
    const size_t beaconReports = beacons.size();

    // The reader scan joins the beacon scan that runs already.
    ASSERT_TRUE(radio->startScan({{BluetoothUUID::parse(readerService)}, true},
                                 [&](const ScanReport& report) { readers.push_back(report); }));
    // Joining the running scan sets the filter a second time.
    ASSERT_TRUE(waitUntil([&] { return bluez_->calls(hci, QStringLiteral("SetDiscoveryFilter"), QStringLiteral("len(a)")).size() == 2; }));
    // Both filters ask for the same -127 RSSI threshold, sent as Int16.
    EXPECT_EQ(bluez_->calls(hci, QStringLiteral("SetDiscoveryFilter"),
                            QStringLiteral("type(a[0].get('RSSI')).__name__ + str(a[0].get('RSSI'))")),
              QStringList({QStringLiteral("Int16-127"), QStringLiteral("Int16-127")}));
    // The template's hear repeats an advertisement at an unchanged RSSI; each repeat must still
    // reach both scans.
    for (int i = 0; i < 3; ++i) bluez_->python(QStringLiteral("hear(sys.argv[2], -60)"), {reader});
    // The reader scan joined late yet gets all three, and the beacon scan gets three more.
    ASSERT_TRUE(waitUntil([&] { return readers.size() == 3; }, 5000)) << readers.size();
    EXPECT_EQ(beacons.size(), beaconReports + 3);
    EXPECT_EQ(readers[2].rssi, -60);
}

// bluetoothd refuses the first starts (as while it sets the adapter up) and
// sends no Powered signal for an adapter that stays on: the backend asks
// again by itself, says the refusal once, and a retry armed for a scan that
// has stopped since does nothing.
TEST_F(BluezRadioTest, ARefusedDiscoveryIsNoScanAndIsAskedForAgainByItselfUntilItRuns)
{
    // Virtual time: the retry delay passes only when the test advances it.
    platform::dispatch::VirtualScheduler scheduler;
    platform::dispatch::ScopedScheduler useScheduler(scheduler);
    bluez_->start();
    // The first three StartDiscovery calls are refused with NotReady; the fourth goes through.
    bluez_->python(QStringLiteral("test().Refuse(hci, 'StartDiscovery', 3, 'org.bluez.Error.NotReady', 'Resource Not Ready')"));
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    platform::LogCapture log;
    auto starts = [&] { return callCount(hci, QStringLiteral("StartDiscovery")); };
    std::vector<ScanReport> reports;
    const auto scan = radio->startScan({{}, true}, [&](const ScanReport& report) { reports.push_back(report); });
    ASSERT_TRUE(scan);
    // The backend's only delayed step here is the retry.
    auto retryArmed = [&] { return scheduler.pendingCount() > 0; };
    ASSERT_TRUE(pump(scheduler, retryArmed));
    // A refused start is no scan: isScanning stays false while the retry waits.
    EXPECT_FALSE(radio->isScanning(*scan));
    setAdapterPowered(true); // unchanged: bluetoothd says nothing
    // Each round, one second of virtual time fires the armed retry, which makes one more
    // StartDiscovery. After the third retry, the fourth call, discovery runs and nothing more is
    // armed.
    for (int retry = 1; retry <= 3; ++retry) {
        EXPECT_EQ(starts(), retry);
        scheduler.advanceBy(1s);
        ASSERT_TRUE(pump(scheduler, [&] { return starts() == retry + 1; })) << retry;
        if (retry < 3) {
            ASSERT_TRUE(pump(scheduler, retryArmed)) << retry;
        }
    }
    ASSERT_TRUE(pump(scheduler, [&] { return radio->isScanning(*scan); }));
    // Three refusals are logged once, and the recovery with their count.
    EXPECT_EQ(log.lines(), QStringList({QStringLiteral("Bluetooth: BlueZ refused StartDiscovery: Resource Not Ready "
                                                       "(org.bluez.Error.NotReady)"),
                                        QStringLiteral("Bluetooth: StartDiscovery succeeded again after 3 failures")}));
    bluez_->python(heardDevice, {QStringLiteral("AA:BB:CC:00:00:01"), readerProperties(-60)});
    EXPECT_TRUE(pump(scheduler, [&] { return !reports.empty(); }));

    // Refused again, then the scan stops before the retry is due.
    radio->stopScan(*scan);
    ASSERT_TRUE(pump(scheduler, [&] { return callCount(hci, QStringLiteral("StopDiscovery")) == 1; }));
    // One more refusal, for the next scan.
    bluez_->python(QStringLiteral("test().Refuse(hci, 'StartDiscovery', 1, 'org.bluez.Error.NotReady', 'Resource Not Ready')"));
    const auto again = radio->startScan({{}, true}, [](const ScanReport&) {});
    // Waits for that refusal; the new scan is not running.
    ASSERT_TRUE(pump(scheduler, [&] { return !radio->isScanning(*again); }));
    // Stopped while its retry is armed; advancing five seconds then must not bring another
    // StartDiscovery.
    radio->stopScan(*again);
    scheduler.advanceBy(5s);
    takeInSignals();
    // Five: four for the first scan and one refused for the second, so the stopped scan's retry
    // called nothing.
    EXPECT_EQ(starts(), 5);
    EXPECT_TRUE(bluez_->refusals().isEmpty()) << bluez_->refusals().join(u'\n').toStdString();
}

// CentralManager starts a new scan by stopping its old one first, and the
// card asks for a scan while one runs. bluetoothd refuses a start while the
// stop is pending: a stop and a start in one go keep the discovery running,
// and a start while a stop is pending waits for its answer.
TEST_F(BluezRadioTest, AStopAndAStartOfDiscoveryAreNeverRefused)
{
    bluez_->start();
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    auto discoveryCalls = [&](const char* method) { return callCount(hci, QString::fromLatin1(method)); };
    std::vector<ScanReport> reports;
    auto onReport = [&](const ScanReport& report) { reports.push_back(report); };
    // The first scan has no UUIDs, so its filter lists none.
    auto scan = radio->startScan({{}, true}, onReport);
    ASSERT_TRUE(waitUntil([&] { return discoveryCalls("StartDiscovery") == 1; }));

    // A stop and a start back to back: discovery keeps running and only the filter changes, so no
    // StopDiscovery is sent.
    radio->stopScan(*scan);
    scan = radio->startScan({{BluetoothUUID::parse(readerService)}, true}, onReport);
    ASSERT_TRUE(waitUntil([&] { return discoveryCalls("SetDiscoveryFilter") == 2; }));
    // The filters in order: none for the first scan, the reader service for the second.
    EXPECT_EQ(bluez_->calls(hci, QStringLiteral("SetDiscoveryFilter"), QStringLiteral("[str(u) for u in a[0].get('UUIDs', [])]")),
              QStringList({QStringLiteral("[]"), QStringLiteral("['%1']").arg(readerService.toLower())}));

    // This time bluetoothd takes a while to stop.
    bluez_->python(QStringLiteral("test().SetDelay(hci, 'StopDiscovery', dbus.UInt32(300))"));
    radio->stopScan(*scan);
    // This stop is sent, since no start followed it at once.
    ASSERT_TRUE(waitUntil([&] { return discoveryCalls("StopDiscovery") == 1; }));
    // Started while the stop is pending: it counts as scanning at once, but StartDiscovery goes
    // out only after the stop's answer, which the mock would otherwise refuse with InProgress.
    scan = radio->startScan({{BluetoothUUID::parse(readerService)}, true}, onReport);
    EXPECT_TRUE(radio->isScanning(*scan));
    ASSERT_TRUE(waitUntil([&] { return discoveryCalls("StartDiscovery") == 2; }));
    bluez_->python(heardDevice, {QStringLiteral("AA:BB:CC:00:00:01"), readerProperties(-60)});
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
    EXPECT_TRUE(radio->isScanning(*scan));
    // The one StopDiscovery is the delayed one; the earlier stop-and-start sent none.
    EXPECT_EQ(discoveryCalls("StopDiscovery"), 1);
    EXPECT_TRUE(bluez_->refusals().isEmpty()) << bluez_->refusals().join(u'\n').toStdString();
}

TEST_F(BluezRadioTest, ADeviceThatAppearsWhileBlueZListsItsObjectsIsHeard)
{
    bluez_->start();
    // BlueZ hears a device while it answers the first listing: the listing
    // leaves it out, its InterfacesAdded goes out before the answer.
    bluez_->python(QStringLiteral(R"(
mock('/').AddMethod('org.freedesktop.DBus.ObjectManager', 'GetManagedObjects', '', 'a{oa{sa{sv}}}', """
if not hasattr(self, 'late'):
    self.late = self.AddDevice('hci0', 'AA:BB:CC:00:00:07', 'late')
ret = {}
for k in objects.keys():
    if k != '/' and k != self.late:
        ret[dbus.ObjectPath(k)] = objects[k].props
""")
)"));
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    std::vector<ScanReport> reports;
    ASSERT_TRUE(radio->startScan({{}, true}, [&](const ScanReport& report) { reports.push_back(report); }));
    // The filter call shows discovery has been set up before the late device is heard.
    ASSERT_TRUE(waitUntil([&] { return bluez_->calls(hci, QStringLiteral("SetDiscoveryFilter"), QStringLiteral("len(a)")).size() == 1; }));
    bluez_->python(QStringLiteral("hear(sys.argv[2], -45)"), {hci + QStringLiteral("/dev_AA_BB_CC_00_00_07")});
    // Only the late device is heard at -45, so this report shows its InterfacesAdded was taken in
    // despite the listing.
    EXPECT_TRUE(waitUntil([&] { return !reports.empty() && reports.back().rssi == -45; }, 5000));
}

// The reader's GATT table as BlueZ exports it once it has read it, each
// object announced with InterfacesAdded: the reader service with two
// writable characteristics, one whose writes the reader refuses, and a
// readable one. Another device's service is there too.
const QString readerGattTable = QString::fromUtf8(R"py(
dev, service, other = sys.argv[2], sys.argv[3], sys.argv[4]
test().AddGattService(other, dbus.UInt16(1), '0000180f-0000-1000-8000-00805f9b34fb')
svc = test().AddGattService(dev, dbus.UInt16(0x10), service)
for handle, flags in [(0x11, ['write']), (0x12, ['write', 'read']), (0x13, ['write']), (0x14, ['read'])]:
    test().AddGattCharacteristic(svc, dbus.UInt16(handle), service[:-2] + '%x' % handle, dbus.Array(flags, signature='s'))
test().Refuse(svc + '/char0013', 'WriteValue', -1, 'org.bluez.Error.NotPermitted', 'Write not permitted')
)py");
// Appended after the table, so the objects exist before the device says its services are resolved.
const QString resolved = QStringLiteral("update(dev, {'ServicesResolved': True})\n");

TEST_F(BluezRadioTest, ConnectsListsTheReaderServiceOnceResolvedWritesThePairAndDisconnects)
{
    const QString reader = startWithReaderHeard(-61);
    ASSERT_FALSE(reader.isEmpty());
    // A second device with a service of its own, which must not show up among the reader's
    // services.
    const QString other = bluez_->python(heardDevice, {QStringLiteral("AA:BB:CC:00:00:02"), QStringLiteral("{}")});
    auto radio = radio_;

    bool connected = false;
    std::optional<std::optional<BluetoothError>> disconnected;
    // The callbacks in order: connected, failed, disconnected.
    const auto link = radio->connect(reports_[0].peer, {[&] { connected = true; },
                                                       [](const BluetoothError& error) { ADD_FAILURE() << error.description.toStdString(); },
                                                       [&](const std::optional<BluetoothError>& error) { disconnected = error; }});
    ASSERT_TRUE(link);
    ASSERT_TRUE(waitUntil([&] { return connected; }));

    // Asked before BlueZ has read the reader's table: answered once it has.
    std::optional<std::vector<GattService>> services;
    // Asked before ServicesResolved: the answer waits for it rather than coming back as an empty
    // list.
    radio->discoverServices(*link, [&](std::vector<GattService> found, std::optional<BluetoothError> error) {
        EXPECT_FALSE(error);
        services = std::move(found);
    });
    bluez_->python(readerGattTable + resolved, {reader, readerService.toLower(), other});
    ASSERT_TRUE(waitUntil([&] { return services.has_value(); }));
    // One service: the other device's service is left out.
    ASSERT_EQ(services->size(), 1u);
    EXPECT_EQ(services->at(0).uuid, BluetoothUUID::parse(readerService));

    std::vector<GattCharacteristic> characteristics;
    bool listed = false;
    radio->discoverCharacteristics(*link, services->at(0).handle,
                                   [&](std::vector<GattCharacteristic> found, std::optional<BluetoothError> error) {
                                       EXPECT_FALSE(error);
                                       characteristics = std::move(found);
                                       listed = true;
                                   });
    ASSERT_TRUE(waitUntil([&] { return listed; }));
    ASSERT_EQ(characteristics.size(), 4u);
    std::map<QString, GattCharacteristic> byUuid;
    // Keyed by the UUID's last two digits, which the table set equal to each handle, 0x11 to 0x14.
    for (const auto& characteristic : characteristics) byUuid[characteristic.uuid.toString().right(2)] = characteristic;
    EXPECT_EQ(byUuid[QStringLiteral("11")].properties, CharacteristicProperties(CharacteristicProperty::write));
    EXPECT_EQ(byUuid[QStringLiteral("12")].properties, CharacteristicProperty::write | CharacteristicProperty::read);
    EXPECT_EQ(byUuid[QStringLiteral("14")].properties, CharacteristicProperties(CharacteristicProperty::read));

    // The write pair, each with response; then a write BlueZ refuses.
    std::vector<std::optional<BluetoothError>> answers;
    auto answer = [&](std::optional<BluetoothError> error) { answers.push_back(std::move(error)); };
    // The third write goes to 13, whose writes the table refuses with NotPermitted.
    radio->writeCharacteristic(*link, byUuid[QStringLiteral("11")].handle, QByteArray(16, '\x11'), true, answer);
    radio->writeCharacteristic(*link, byUuid[QStringLiteral("12")].handle, QByteArray(16, '\x22'), true, answer);
    radio->writeCharacteristic(*link, byUuid[QStringLiteral("13")].handle, QByteArray(16, '\x33'), true, answer);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    EXPECT_FALSE(answers[0]);
    EXPECT_FALSE(answers[1]);
    ASSERT_TRUE(answers[2]);
    // BlueZ's NotPermitted comes back as writeNotPermitted.
    EXPECT_EQ(answers[2]->code, BluetoothError::Code::writeNotPermitted);
    // Each recorded write as its value in hex and its type option; a write with response is sent
    // as type request.
    const QString written = QStringLiteral("bytes(a[0]).hex() + ' ' + a[1]['type']");
    EXPECT_EQ(bluez_->calls(reader + QStringLiteral("/service0010/char0011"), QStringLiteral("WriteValue"), written),
              QStringList{QString(32, u'1') + QStringLiteral(" request")});
    EXPECT_EQ(bluez_->calls(reader + QStringLiteral("/service0010/char0012"), QStringLiteral("WriteValue"), written),
              QStringList{QString(32, u'2') + QStringLiteral(" request")});

    // The link's signal is the one last heard from the reader.
    std::optional<int> rssi;
    radio->readRSSI(*link, [&](int value, std::optional<BluetoothError> error) {
        EXPECT_FALSE(error);
        rssi = value;
    });
    ASSERT_TRUE(waitUntil([&] { return rssi.has_value(); }));
    // -61 is the RSSI the reader was heard at in startWithReaderHeard.
    EXPECT_EQ(*rssi, -61);

    radio->disconnect(*link);
    ASSERT_TRUE(waitUntil([&] { return disconnected.has_value(); }));
    // A disconnect the caller asked for ends with no error.
    EXPECT_FALSE(*disconnected);
    EXPECT_TRUE(waitUntil(
        [&] { return bluez_->calls(reader, QStringLiteral("Disconnect"), QStringLiteral("len(a)")).size() == 1; }));
}

TEST_F(BluezRadioTest, ARefusedConnectFailsAndAReaderEndingTheLinkDropsItsPendingRequests)
{
    const QString reader = startWithReaderHeard(-50);
    ASSERT_FALSE(reader.isEmpty());
    auto radio = radio_;
    platform::LogCapture log;

    // Connect is refused once with Failed; the second attempt goes through.
    bluez_->python(QStringLiteral("test().Refuse(sys.argv[2], 'Connect', 1, 'org.bluez.Error.Failed', 'le-connection-abort-by-local')"),
                   {reader});
    std::optional<BluetoothError> failed;
    ASSERT_TRUE(radio->connect(reports_[0].peer, {[] { ADD_FAILURE() << "connected"; },
                                                 [&](const BluetoothError& error) { failed = error; },
                                                 [](const auto&) { ADD_FAILURE() << "disconnected"; }}));
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    // The refusal comes back as connectionFailed and is logged with BlueZ's text.
    EXPECT_EQ(failed->code, BluetoothError::Code::connectionFailed);
    EXPECT_TRUE(log.contains(QStringLiteral("Bluetooth: BlueZ refused Connect: le-connection-abort-by-local")));

    bool connected = false;
    std::optional<std::optional<BluetoothError>> disconnected;
    const auto link = radio->connect(reports_[0].peer, {[&] { connected = true; }, [](const BluetoothError&) {},
                                                       [&](const std::optional<BluetoothError>& error) { disconnected = error; }});
    ASSERT_TRUE(waitUntil([&] { return connected; }));
    bool answered = false;
    // Left pending: BlueZ has not yet resolved the reader's services.
    radio->discoverServices(*link, [&](auto, auto) { answered = true; });

    // The template drops the link from BlueZ's side.
    bluez_->python(QStringLiteral("dbus.Interface(obj('/'), 'org.bluez.Mock').DisconnectDevice('hci0', 'AA:BB:CC:00:00:01')"));
    ASSERT_TRUE(waitUntil([&] { return disconnected.has_value(); }));
    ASSERT_TRUE(*disconnected);
    // An end the caller did not ask for comes with peripheralDisconnected.
    EXPECT_EQ((*disconnected)->code, BluetoothError::Code::peripheralDisconnected);
    // BlueZ resolving the services now answers nothing on the ended link.
    bluez_->python(QStringLiteral("update(sys.argv[2], {'ServicesResolved': True})"), {reader});
    // The late ServicesResolved signal is delivered and handled before the check below.
    takeInSignals();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

// A reader whose table BlueZ had read before, connected: the handles of its
// reader service's characteristics by the last two digits of their UUIDs.
// The link's end lands in disconnected_.
std::optional<Radio::Token> BluezRadioTest::connectToReader(const QString& reader, std::map<QString, quint64>* handles)
{
    const QString other = bluez_->python(heardDevice, {QStringLiteral("AA:BB:CC:00:00:02"), QStringLiteral("{}")});
    // The table is added before connecting and no ServicesResolved is sent, so the lookups rely on
    // the objects already being there.
    bluez_->python(readerGattTable, {reader, readerService.toLower(), other});
    bool connected = false;
    const auto link = radio_->connect(reports_.at(0).peer,
                                      {[&] { connected = true; },
                                       [](const BluetoothError& error) { ADD_FAILURE() << error.description.toStdString(); },
                                       [this](const std::optional<BluetoothError>& error) { disconnected_ = error; }});
    // Any step that fails or times out gives nullopt, and the callers assert on the link.
    if (!link || !waitUntil([&] { return connected; })) return std::nullopt;
    std::optional<std::vector<GattService>> services;
    radio_->discoverServices(*link, [&](std::vector<GattService> found, std::optional<BluetoothError>) { services = found; });
    // Exactly one service is required: the other device's service must be left out.
    if (!waitUntil([&] { return services.has_value(); }) || services->size() != 1) return std::nullopt;
    readerServiceHandle_ = services->at(0).handle;
    bool listed = false;
    radio_->discoverCharacteristics(*link, readerServiceHandle_,
                                    [&](std::vector<GattCharacteristic> found, std::optional<BluetoothError>) {
                                        // Keyed like the table's handles, by the UUID's last two
                                        // digits.
                                        for (const auto& c : found) (*handles)[c.uuid.toString().right(2)] = c.handle;
                                        listed = true;
                                    });
    if (!waitUntil([&] { return listed; })) return std::nullopt;
    return link;
}

// The card writes its pair back to back, again and again, and bluetoothd
// refuses a write on a characteristic while one is pending there. Each
// write reaches the reader, one at a time, and each answer comes back once
// and in order; a write the reader refuses repeatedly is said once. What is
// still queued when the link ends goes with it.
TEST_F(BluezRadioTest, WritesOnACharacteristicGoOneAtATimeAndEachIsAnsweredOnceInOrder)
{
    const QString reader = startWithReaderHeard(-50);
    ASSERT_FALSE(reader.isEmpty());
    std::map<QString, quint64> handles;
    const auto link = connectToReader(reader, &handles);
    ASSERT_TRUE(link);
    platform::LogCapture log;
    const QString characteristic = reader + QStringLiteral("/service0010/char00%1");
    // The values the mock recorded on one characteristic, in hex, space-separated.
    const auto written = [&](const QString& last) {
        return bluez_->python(QStringLiteral("print(' '.join(test().Written(sys.argv[2])))"), {characteristic.arg(last)});
    };

    // Block 1 and block 2, five rounds, and the refused characteristic.
    std::vector<QString> answers;
    // Fifteen writes queued without waiting: five rounds of 11, 12 and 13, each write holding its
    // round number.
    for (int round = 0; round < 5; ++round)
        for (const QString& last : {QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("13")})
            radio_->writeCharacteristic(*link, handles.at(last), QByteArray(1, char(round)), true,
                                        [&answers, last, round](std::optional<BluetoothError> error) {
                                            // Each answer as last:round:code, with -1 for success,
                                            // so order and outcome per characteristic can be
                                            // compared.
                                            answers.push_back(QStringLiteral("%1:%2:%3").arg(last).arg(round).arg(
                                                error ? int(error->code) : -1));
                                        });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 15; }));
    // Per characteristic the answers come in round order: successes for 11 and 12,
    // writeNotPermitted for 13. Answers for different characteristics may interleave.
    for (const QString& last : {QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("13")}) {
        std::vector<QString> expected, got;
        const int code = last == u"13" ? int(BluetoothError::Code::writeNotPermitted) : -1;
        for (int round = 0; round < 5; ++round) expected.push_back(QStringLiteral("%1:%2:%3").arg(last).arg(round).arg(code));
        std::copy_if(answers.begin(), answers.end(), std::back_inserter(got), [&](const QString& a) { return a.startsWith(last); });
        EXPECT_EQ(got, expected) << last.toStdString();
    }
    // All five values reached 11 and 12, in order.
    EXPECT_EQ(written(QStringLiteral("11")), QStringLiteral("00 01 02 03 04"));
    EXPECT_EQ(written(QStringLiteral("12")), QStringLiteral("00 01 02 03 04"));
    // Five refusals on 13 make one log line.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "Bluetooth: BlueZ refused WriteValue: Write not permitted (org.bluez.Error.NotPermitted)")});
    EXPECT_TRUE(bluez_->refusals().isEmpty()) << bluez_->refusals().join(u'\n').toStdString();

    // Three more, a write and a lookup on handles the link does not have,
    // and the link ends at once: no answer, and the two still queued never
    // leave.
    bool answeredAfterTheEnd = false;
    for (int i = 0; i < 3; ++i)
        radio_->writeCharacteristic(*link, handles.at(QStringLiteral("11")), QByteArray(1, char(0x10 + i)), true,
                                    [&](std::optional<BluetoothError>) { answeredAfterTheEnd = true; });
    // 9999 is a handle the link has no characteristic for.
    radio_->writeCharacteristic(*link, 9999, QByteArray(1, '\0'), true,
                                [&](std::optional<BluetoothError>) { answeredAfterTheEnd = true; });
    radio_->discoverCharacteristics(*link, 9999, [&](auto, auto) { answeredAfterTheEnd = true; });
    radio_->disconnect(*link);
    ASSERT_TRUE(waitUntil([&] { return disconnected_.has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return callCount(reader, QStringLiteral("Disconnect")) == 1; }));
    takeInSignals();
    EXPECT_FALSE(answeredAfterTheEnd);
    // Six WriteValue calls on 11: the five rounds and the first of the three, so the other two
    // never left.
    EXPECT_EQ(callCount(characteristic.arg(QStringLiteral("11")), QStringLiteral("WriteValue")), 6);
}

// Every lookup is answered from the objects BlueZ signalled: one connection,
// its twenty rediscoveries and a write pair cost BlueZ only the connection's
// own calls, and a characteristic the reader adds later is in the next list.
TEST_F(BluezRadioTest, ALookupIsAnsweredFromTheSignalledObjectsSoAConnectionCostsBlueZOnlyItsOwnCalls)
{
    const QString reader = startWithReaderHeard(-50);
    ASSERT_FALSE(reader.isEmpty());
    // Calls made so far, while opening and scanning, are subtracted at the end.
    const auto before = radioCalls();
    std::map<QString, quint64> handles;
    const auto link = connectToReader(reader, &handles);
    ASSERT_TRUE(link);
    EXPECT_EQ(handles.size(), 4u);

    const auto listCharacteristics = [&] {
        std::optional<std::vector<GattCharacteristic>> listed;
        radio_->discoverCharacteristics(*link, readerServiceHandle_,
                                        [&](std::vector<GattCharacteristic> found, std::optional<BluetoothError> error) {
                                            EXPECT_FALSE(error);
                                            listed = std::move(found);
                                        });
        EXPECT_TRUE(waitUntil([&] { return listed.has_value(); }));
        return listed.value_or(std::vector<GattCharacteristic>{});
    };
    // With the listing in connectToReader and the one after the new characteristic, this makes
    // twenty listings, all answered from signalled objects.
    for (int i = 0; i < 18; ++i) EXPECT_EQ(listCharacteristics().size(), 4u) << i;
    // A fifth characteristic, handle 0x15, notify only; its InterfacesAdded must reach the next
    // listing.
    bluez_->python(QStringLiteral("test().AddGattCharacteristic(sys.argv[2], dbus.UInt16(0x15), sys.argv[3], ['notify'])"),
                   {reader + QStringLiteral("/service0010"), readerService.toLower().left(34) + QStringLiteral("15")});
    takeInSignals();
    const auto last = listCharacteristics();
    ASSERT_EQ(last.size(), 5u);
    EXPECT_TRUE(std::any_of(last.begin(), last.end(), [](const GattCharacteristic& c) {
        return c.properties == CharacteristicProperties(CharacteristicProperty::notify);
    }));

    int answers = 0;
    for (const QString& block : {QStringLiteral("11"), QStringLiteral("12")})
        radio_->writeCharacteristic(*link, handles.at(block), QByteArray(16, '\x01'), true,
                                    [&](std::optional<BluetoothError> error) {
                                        EXPECT_FALSE(error);
                                        ++answers;
                                    });
    ASSERT_TRUE(waitUntil([&] { return answers == 2; }));
    radio_->disconnect(*link);
    ASSERT_TRUE(waitUntil([&] { return callCount(reader, QStringLiteral("Disconnect")) == 1; }));

    std::map<QString, int> made = radioCalls();
    // Subtracting the earlier counts and dropping zeros leaves only what the connection and its
    // writes cost.
    for (const auto& [method, count] : before) made[method] -= count;
    std::erase_if(made, [](const auto& entry) { return entry.second == 0; });
    EXPECT_EQ(made, (std::map<QString, int>{{QStringLiteral("Connect"), 1},
                                           {QStringLiteral("Disconnect"), 1},
                                           {QStringLiteral("WriteValue"), 2}}));
}

// bluetoothd answers InProgress to every Connect while its own attempt is
// pending, and that attempt may outlast the backend's patience. An attempt
// that times out, or that the caller abandons, is cancelled with Disconnect,
// so the next Connect goes through.
TEST_F(BluezRadioTest, AConnectThatTimesOutOrIsAbandonedIsCancelledSoTheNextIsNotRefused)
{
    platform::dispatch::VirtualScheduler scheduler;
    platform::dispatch::ScopedScheduler useScheduler(scheduler);
    const QString reader = startWithReaderHeard(-50);
    ASSERT_FALSE(reader.isEmpty());
    auto radio = radio_;
    const QUuid peer = reports_[0].peer;
    // Connect is delayed an hour, so it never answers within the test.
    bluez_->python(QStringLiteral("test().SetDelay(sys.argv[2], 'Connect', dbus.UInt32(3600000))"), {reader});

    int attempts = 0;
    // The first attempt runs into the backend's timeout; the caller abandons the second.
    for (const bool timesOut : {true, false}) {
        SCOPED_TRACE(timesOut ? "timed out" : "abandoned");
        std::optional<BluetoothError> failed;
        const auto link = radio->connect(peer, {[] { ADD_FAILURE() << "connected"; },
                                                [&](const BluetoothError& error) { failed = error; },
                                                [](const auto&) { ADD_FAILURE() << "disconnected"; }});
        ASSERT_TRUE(link);
        ++attempts;
        ASSERT_TRUE(pump(scheduler, [&] { return callCount(reader, QStringLiteral("Connect")) == attempts; }));
        if (timesOut) {
            // No failure at 24 s, a failure by 25 s: the connect timeout falls between them in
            // virtual time.
            scheduler.advanceBy(24s);
            EXPECT_FALSE(failed);
            scheduler.advanceBy(1s);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->code, BluetoothError::Code::connectionTimeout);
        } else {
            radio->disconnect(*link);
        }
        // Each ended attempt is cancelled with one Disconnect.
        ASSERT_TRUE(pump(scheduler, [&] { return callCount(reader, QStringLiteral("Disconnect")) == attempts; }));
    }

    // A short delay, so this Connect is answered; a pending attempt left uncancelled would have it
    // refused with InProgress.
    bluez_->python(QStringLiteral("test().SetDelay(sys.argv[2], 'Connect', dbus.UInt32(20))"), {reader});
    bool connected = false;
    ASSERT_TRUE(radio->connect(peer, {[&] { connected = true; },
                                      [](const BluetoothError& error) { ADD_FAILURE() << error.description.toStdString(); },
                                      [](const auto&) {}}));
    EXPECT_TRUE(pump(scheduler, [&] { return connected; }));
    EXPECT_TRUE(bluez_->refusals().isEmpty()) << bluez_->refusals().join(u'\n').toStdString();
}

// BlueZ removes a device object it no longer needs (a device heard once, a
// while after discovery stopped); the backend forgets its address with it.
TEST_F(BluezRadioTest, ADeviceBlueZRemovesIsForgotten)
{
    const QString reader = startWithReaderHeard(-50);
    ASSERT_FALSE(reader.isEmpty());
    // RemoveDevice removes the reader's object from the mock.
    bluez_->python(QStringLiteral("dbus.Interface(obj(hci), 'org.bluez.Adapter1').RemoveDevice(sys.argv[2])"), {reader});
    takeInSignals();

    std::optional<BluetoothError> failed;
    ASSERT_TRUE(radio_->connect(reports_[0].peer, {[] { ADD_FAILURE() << "connected"; },
                                                  [&](const BluetoothError& error) { failed = error; },
                                                  [](const auto&) {}}));
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    // The peer is no longer known, so the connect fails in the backend.
    EXPECT_EQ(failed->description, QStringLiteral("No such peer in BlueZ"));
    // No Connect reached BlueZ.
    EXPECT_EQ(radioCalls().count(QStringLiteral("Connect")), 0u);
}

} // namespace
