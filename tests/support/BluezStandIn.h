#pragma once
// BlueZ for tests that talk D-Bus: a private dbus-daemon playing the system
// bus and python-dbusmock's BlueZ template on it, with one adapter, hci0, and
// the advertising manager the template lacks. Never the machine's own system
// bus. Python snippets run against the bus while this thread keeps serving
// D-Bus, so objects this process exports (advertisements) can be read back.
// Main thread only; link Qt6::DBus and platform::dispatch.
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

class BluezStandIn {
public:
    // What the stand-in needs that this machine lacks; empty when nothing.
    static QString missingTools()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return QStringLiteral("dbus-daemon is not installed");
        if (QProcess::execute(python3(), {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
            return QStringLiteral("python3-dbusmock is not installed");
        return {};
    }

    // Starts the private bus, whose policy lets everyone do everything, then
    // applies `policy` (elements of a default-context <policy>, such as a
    // <deny/> of the system's own). Call missingTools() first.
    explicit BluezStandIn(const QString& policy = {})
    {
        const QString config = configDir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                  "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/>%2</policy></busconfig>")
                       .arg(configDir_.path(), policy)
                       .toUtf8());
        file.close();
        bus_.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        EXPECT_TRUE(bus_.waitForStarted());
        EXPECT_TRUE(waitUntil([&] { return bus_.canReadLine(); }));
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, connectionName));
        EXPECT_TRUE(connection_->isConnected());
    }

    ~BluezStandIn()
    {
        connection_.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        for (QProcess* process : {&mock_, &bus_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            process->waitForFinished(5000);
        }
    }
    BluezStandIn(const BluezStandIn&) = delete;
    BluezStandIn& operator=(const BluezStandIn&) = delete;

    QDBusConnection& connection() { return *connection_; }
    QString address() const { return address_; }

    // bluetoothd stopping and starting again: org.bluez leaves the bus, then
    // a fresh one (knowing nothing of its predecessor's clients) takes the
    // name, as start() makes it.
    void restart(const QString& registerCode = {})
    {
        mock_.terminate();
        EXPECT_TRUE(waitUntil([&] { return mock_.state() == QProcess::NotRunning; }));
        EXPECT_TRUE(waitUntil(
            [&] { return !connection_->interface()->isServiceRegistered(QStringLiteral("org.bluez")).value(); }));
        start(registerCode);
    }

    // Starts org.bluez with adapter hci0 and its advertising manager;
    // `registerCode` is the Python body of RegisterAdvertisement.
    void start(const QString& registerCode = {})
    {
        // The name's arrival is a signal on the bus, which wakes the wait.
        QDBusServiceWatcher watcher(QStringLiteral("org.bluez"), *connection_,
                                    QDBusServiceWatcher::WatchForRegistration);
        bool registered = false;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&] { registered = true; });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        mock_.setProcessEnvironment(env);
        mock_.start(python3(), {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                                QStringLiteral("-t"), QStringLiteral("bluez5")});
        ASSERT_TRUE(waitUntil(
            [&] { return registered || connection_->interface()->isServiceRegistered(QStringLiteral("org.bluez")).value(); },
            30000));
        python(QStringLiteral(R"(
dbus.Interface(obj('/'), 'org.bluez.Mock').AddAdapter('hci0', 'desk')
mock(hci).AddMethod('org.bluez.LEAdvertisingManager1', 'RegisterAdvertisement', 'oa{sv}', '', sys.argv[2])
mock(hci).AddMethod('org.bluez.LEAdvertisingManager1', 'UnregisterAdvertisement', 'o', '', '')
)"),
               {registerCode});
    }

    // Runs `code` with these at hand: `bus`, `obj(path)`, `mock(path)` (the
    // dbusmock control interface of an object), `hci` (the adapter's path),
    // `add_device(address)` (the template's, returning the device's path) and
    // `update(path, props)` (changes Device1 properties and signals them);
    // sys.argv[2:] are `arguments`. Returns what it printed.
    QString python(const QString& code, const QStringList& arguments = {})
    {
        QProcess process;
        process.start(python3(),
                      QStringList{QStringLiteral("-c"), QString::fromUtf8(prelude) + code, address_} + arguments);
        EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // The arguments of each logged call of `method` on the object at `path`,
    // one line each, as Python prints them through `format` (a lambda text
    // of `a`, the argument list).
    QStringList calls(const QString& path, const QString& method, const QString& format = QStringLiteral("a[0]"))
    {
        const QString out =
            python(QStringLiteral("for t, a in mock(sys.argv[2]).GetMethodCalls(sys.argv[3]): print((lambda a: %1)(a))")
                       .arg(format),
                   {path, method});
        return out.isEmpty() ? QStringList{} : out.split(u'\n');
    }

private:
    static constexpr auto connectionName = "bluez-stand-in";
    static constexpr const char* prelude = R"(
import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
def obj(path): return bus.get_object('org.bluez', path)
def mock(path): return dbus.Interface(obj(path), 'org.freedesktop.DBus.Mock')
hci = '/org/bluez/hci0'
def add_device(address): return dbus.Interface(obj('/'), 'org.bluez.Mock').AddDevice('hci0', address, 'peer')
def update(path, props): mock(path).UpdateProperties('org.bluez.Device1', props)
# One advertisement heard from the device at `path`, signalled as bluetoothd
# does: its RSSI only when it moved by 8 dB or more since the last signal,
# unless the discovery filter asks for a proximity (RSSI or Pathloss), which
# has every advertisement signalled.
def hear(path, rssi):
    filters = mock(hci).GetMethodCalls('SetDiscoveryFilter')
    proximity = bool(filters) and ('RSSI' in filters[-1][1][0] or 'Pathloss' in filters[-1][1][0])
    try:
        last = int(obj(path).Get('org.bluez.Device1', 'RSSI', dbus_interface='org.freedesktop.DBus.Properties'))
    except dbus.exceptions.DBusException:
        last = None
    if proximity or last is None or abs(last - rssi) >= 8:
        update(path, {'RSSI': dbus.Int16(rssi)})
)";

    // Debian's interpreter, where python3-dbusmock lives, ahead of any other on the path.
    static QString python3()
    {
        const QString system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        return system.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : system;
    }

    QTemporaryDir configDir_;
    QProcess bus_;
    QProcess mock_;
    QString address_;
    std::unique_ptr<QDBusConnection> connection_;
};

} // namespace testsupport
