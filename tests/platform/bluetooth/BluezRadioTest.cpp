// The BlueZ backend against python-dbusmock's BlueZ template on a private bus,
// extended here with what the template lacks (the advertising manager, GATT
// objects). Never the machine's own system bus.
#include "platform/bluetooth/bluez/BluezRadio.h"
#include "platform/foundation/Log.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace platform::bluetooth;
using platform::bluetooth::bluez::BluezRadio;

namespace {

const QString readerService = QStringLiteral("5A0F3C41-77D2-4E8B-9C1A-0B6E2D9F8A10");

// Python run against the private bus: `bus`, `obj(path)` and `mock(path)`
// (the dbusmock control interface of an object) are at hand.
const char* pythonPrelude = R"(
import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
def obj(path): return bus.get_object('org.bluez', path)
def mock(path): return dbus.Interface(obj(path), 'org.freedesktop.DBus.Mock')
hci = '/org/bluez/hci0'
)";

// Debian's interpreter, where python3-dbusmock lives, ahead of any other on the path.
QString python3()
{
    const QString system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return system.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : system;
}

class BluezRadioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
        if (QProcess::execute(python3(), {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
            GTEST_SKIP() << "python3-dbusmock is not installed";

        bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(bus_.waitForStarted());
        ASSERT_TRUE(testsupport::waitUntil([&] { return bus_.canReadLine(); }));
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QStringLiteral("bluez-test")));
        ASSERT_TRUE(connection_->isConnected());
    }

    void TearDown() override
    {
        radio_.reset();
        if (connection_) QDBusConnection::disconnectFromBus(QStringLiteral("bluez-test"));
        for (QProcess* process : {&mock_, &bus_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            process->waitForFinished(5000);
        }
    }

    // Starts the BlueZ stand-in with one adapter, hci0, with the advertising
    // manager; `registerCode` is the Python body of RegisterAdvertisement.
    void startBluez(const QString& registerCode = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        mock_.setProcessEnvironment(env);
        mock_.start(python3(), {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                                               QStringLiteral("-t"), QStringLiteral("bluez5")});
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return connection_->interface()->isServiceRegistered(QStringLiteral("org.bluez")).value(); }));
        python(QStringLiteral(R"(
dbus.Interface(obj('/'), 'org.bluez.Mock').AddAdapter('hci0', 'desk')
mock(hci).AddMethod('org.bluez.LEAdvertisingManager1', 'RegisterAdvertisement', 'oa{sv}', '', sys.argv[2])
mock(hci).AddMethod('org.bluez.LEAdvertisingManager1', 'UnregisterAdvertisement', 'o', '', '')
)"),
               {registerCode});
    }

    // Runs Python against the bus while this thread keeps serving D-Bus.
    QString python(const QString& code, const QStringList& arguments = {})
    {
        QProcess process;
        process.start(python3(),
                      QStringList{QStringLiteral("-c"), QString::fromUtf8(pythonPrelude) + code, address_} + arguments);
        EXPECT_TRUE(testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QStringList registeredPaths(const QString& method = QStringLiteral("RegisterAdvertisement"))
    {
        const QString out = python(
            QStringLiteral("for t, a in mock(hci).GetMethodCalls(sys.argv[2]): print(a[0])"), {method});
        return out.isEmpty() ? QStringList{} : out.split(u'\n');
    }

    std::shared_ptr<BluezRadio> openRadio()
    {
        radio_ = BluezRadio::open(*connection_);
        return radio_;
    }

    QString advertisementProperties(const QString& path)
    {
        return python(QStringLiteral(R"(
props = bus.get_object(sys.argv[2], sys.argv[3]).GetAll('org.bluez.LEAdvertisement1', dbus_interface='org.freedesktop.DBus.Properties')
print(props['Type'], props.get('LocalName', '-'), ','.join(props.get('ServiceUUIDs', [])))
)"),
                      {connection_->baseService(), path});
    }

    void setAdapterPowered(bool powered)
    {
        python(QStringLiteral("mock(hci).UpdateProperties('org.bluez.Adapter1', {'Powered': dbus.Boolean(sys.argv[2] == '1')})"),
               {powered ? QStringLiteral("1") : QStringLiteral("0")});
    }

    QProcess bus_;
    QProcess mock_;
    QString address_;
    std::unique_ptr<QDBusConnection> connection_;
    std::shared_ptr<BluezRadio> radio_;
};

AdvertisementData cardAdvertisement(const QString& name)
{
    return {name, {BluetoothUUID::parse(readerService)}};
}

TEST_F(BluezRadioTest, RegistersEachAdvertisementOfTheCycleWithItsNameAndUUID)
{
    startBluez();
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    EXPECT_EQ(radio->state(), ManagerState::poweredOn);
    const auto set = radio->createAdvertisingSet();

    ASSERT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo1"))));
    EXPECT_TRUE(radio->isAdvertising(set));
    ASSERT_TRUE(testsupport::waitUntil([&] { return registeredPaths().size() == 1; }));
    const QString first = registeredPaths().at(0);
    EXPECT_EQ(advertisementProperties(first), QStringLiteral("peripheral Mivo1 ") + readerService.toLower());

    // The next advertisement of the cycle replaces the first one.
    ASSERT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo2"))));
    ASSERT_TRUE(testsupport::waitUntil([&] { return registeredPaths().size() == 2; }));
    const QString second = registeredPaths().at(1);
    EXPECT_NE(second, first);
    EXPECT_EQ(advertisementProperties(second), QStringLiteral("peripheral Mivo2 ") + readerService.toLower());
    EXPECT_EQ(registeredPaths(QStringLiteral("UnregisterAdvertisement")), QStringList{first});

    radio->stopAdvertising(set);
    EXPECT_FALSE(radio->isAdvertising(set));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return registeredPaths(QStringLiteral("UnregisterAdvertisement")) == QStringList({first, second}); }));
}

TEST_F(BluezRadioTest, PoweringTheAdapterOffEndsAdvertisingAndIsTheManagersState)
{
    startBluez();
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    std::vector<ManagerState> states;
    radio->addStateObserver([&](ManagerState state) { states.push_back(state); });
    const auto set = radio->createAdvertisingSet();
    ASSERT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo1"))));

    setAdapterPowered(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return radio->state() == ManagerState::poweredOff; }));
    EXPECT_EQ(states, std::vector<ManagerState>{ManagerState::poweredOff});
    EXPECT_FALSE(radio->isAdvertising(set));
    EXPECT_FALSE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo2"))));
    EXPECT_FALSE(radio->startScan({}, [](const ScanReport&) {}));

    setAdapterPowered(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return radio->state() == ManagerState::poweredOn; }));
    EXPECT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo2"))));
}

TEST_F(BluezRadioTest, ARefusalIsSaidInOneLineAndEndsTheAdvertisement)
{
    startBluez(QStringLiteral("raise dbus.exceptions.DBusException('Rejected send message', "
                              "name='org.freedesktop.DBus.Error.AccessDenied')"));
    auto radio = openRadio();
    ASSERT_TRUE(radio);
    platform::LogCapture log;
    const auto set = radio->createAdvertisingSet();
    ASSERT_TRUE(radio->startAdvertising(set, cardAdvertisement(QStringLiteral("Mivo1"))));

    ASSERT_TRUE(testsupport::waitUntil([&] { return !radio->isAdvertising(set); }));
    ASSERT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Bluetooth: BlueZ refused RegisterAdvertisement: Rejected send message")));
    EXPECT_TRUE(log.contains(QStringLiteral("bluetooth group")));
}

TEST_F(BluezRadioTest, SelectionFallsBackToTheSimulatedAirWithoutBlueZ)
{
    platform::LogCapture log;
    auto radio = bluez::selectRadio(*connection_, QString());
    EXPECT_FALSE(std::dynamic_pointer_cast<BluezRadio>(radio));
    EXPECT_EQ(radio, Radio::systemDefault());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Bluetooth: BlueZ does not answer on the system bus; the simulated air")});
}

TEST_F(BluezRadioTest, SelectionTakesBlueZWhenItAnswersUnlessTheSimulatedAirIsForced)
{
    startBluez();
    platform::LogCapture log;
    EXPECT_TRUE(std::dynamic_pointer_cast<BluezRadio>(bluez::selectRadio(*connection_, QString())));
    EXPECT_FALSE(std::dynamic_pointer_cast<BluezRadio>(bluez::selectRadio(*connection_, QStringLiteral("sim"))));
    EXPECT_EQ(log.lines(), QStringList({QStringLiteral("Bluetooth: BlueZ, adapter /org/bluez/hci0 (poweredOn)"),
                                        QStringLiteral("Bluetooth: the simulated air (NVXMID_BLUETOOTH=sim)")}));
}

} // namespace
