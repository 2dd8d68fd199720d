/*
 * Brings up a throwaway dbus-daemon from a generated config, runs python-dbusmock with the
 * bluetoothd model as org.bluez on that bus, and gives tests a Qt connection to it plus Python
 * helpers that drive or query the mock. The constructor starts only the bus. start() or restart()
 * must run before python(), refusals(), callsFrom() or calls() can reach org.bluez. Each helper
 * launches a fresh python3 with the shared prelude, the bus address as argv[1] and the caller's
 * arguments after it. The destructor drops the connection first, then stops the mock and then the
 * bus.
 */
#pragma once
// BlueZ for tests that talk D-Bus: a private dbus-daemon playing the system
// bus and, on it, python-dbusmock's BlueZ template extended into a model of
// bluetoothd where the backend depends on it (its refusals, delays and the
// signals it does not send; see `model` below), with one adapter, hci0, and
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
#include <map>
#include <memory>

namespace testsupport {

// Each instance owns two child processes, a temporary directory holding the bus socket and model,
// and a connection registered under a fixed name that the destructor tears down by that name, so
// instances cannot be copied.
class BluezStandIn {
public:
    // What the stand-in needs that this machine lacks; empty when nothing.
    static QString missingTools()
    {
        // The same PATH lookup supplies the executable the constructor starts, so an empty result
        // here means the constructor would launch nothing.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return QStringLiteral("dbus-daemon is not installed");
        // QProcess::execute gives the interpreter's exit code, or a negative value when it cannot
        // start or crashes. Any nonzero result counts as the module being missing, including a
        // missing interpreter. Checking with python3() tests the interpreter that start() and
        // python() will actually run.
        if (QProcess::execute(python3(), {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
            return QStringLiteral("python3-dbusmock is not installed");
        // An empty QString means every tool was found.
        return {};
    }

    // Starts the private bus, whose policy lets everyone do everything, then
    // applies `policy` (elements of a default-context <policy>, such as a
    // <deny/> of the system's own). Call missingTools() first.
    explicit BluezStandIn(const QString& policy = {})
    {
        // The config, and the unix:tmpdir socket the daemon creates, both live in configDir_. That
        // directory is declared first among the members, so it is destroyed last, after both
        // processes are gone.
        const QString config = configDir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        // A failed open is recorded but construction continues, and the daemon started below then
        // has no usable config.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Session-type bus, EXTERNAL auth only, listening on a fresh socket under configDir_. Its
        // default policy allows every send, ownership and eavesdropping. `policy` is spliced in
        // after those allows, and later D-Bus policy rules override earlier ones, so a <deny/>
        // passed in takes effect. The two-argument arg() substitutes %1 and %2 in one pass, so a
        // '%' inside `policy` is not reinterpreted.
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                  "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/>%2</policy></busconfig>")
                       .arg(configDir_.path(), policy)
                       .toUtf8());
        // Closing flushes the file before the daemon reads it.
        file.close();
        // --nofork keeps the daemon as this QProcess's own child, so terminate() in the destructor
        // reaches it. --print-address writes the bus address to stdout as one line, which is read
        // just below.
        bus_.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        EXPECT_TRUE(bus_.waitForStarted());
        // The address line arrives asynchronously after start, so the constructor polls until a
        // whole line is readable. If it never comes, address_ stays empty and the connection check
        // below fails.
        EXPECT_TRUE(waitUntil([&] { return bus_.canReadLine(); }));
        // Only the first line is read; trimmed() removes its trailing newline so the address can
        // be passed straight to connectToBus and to Python.
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        // Qt returns an already open connection when one with the same name exists. Because
        // connectionName is fixed, only one instance should be alive at a time.
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, connectionName));
        EXPECT_TRUE(connection_->isConnected());
    }

    // Teardown order: Qt connection, then dbusmock, then the daemon, then (by member destruction)
    // the temporary directory.
    ~BluezStandIn()
    {
        // The owning wrapper is released before disconnectFromBus, so no QDBusConnection object
        // here still refers to the named connection when Qt closes it.
        connection_.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        // mock_ is stopped before bus_, so dbusmock exits while its bus still exists rather than
        // seeing it disappear underneath.
        for (QProcess* process : {&mock_, &bus_}) {
            // A process that was never started, for example mock_ when start() was not called, is
            // NotRunning and skipped.
            if (process->state() == QProcess::NotRunning) continue;
            // terminate() asks politely (SIGTERM on Unix). Each process gets up to five seconds to
            // exit, and nothing further is done if it does not.
            process->terminate();
            process->waitForFinished(5000);
        }
    }
    BluezStandIn(const BluezStandIn&) = delete;
    BluezStandIn& operator=(const BluezStandIn&) = delete;

    // Valid for the object's whole lifetime, since connection_ is set in the constructor and only
    // reset in the destructor.
    QDBusConnection& connection() { return *connection_; }
    QString address() const { return address_; }

    // bluetoothd stopping and starting again: org.bluez leaves the bus, then
    // a fresh one (knowing nothing of its predecessor's clients) takes the
    // name, as start() makes it.
    void restart(const QString& registerCode = {})
    {
        // Ending the process discards all of the model's state: discovery clients, armed refusals,
        // delays, call counts and added devices.
        mock_.terminate();
        EXPECT_TRUE(waitUntil([&] { return mock_.state() == QProcess::NotRunning; }));
        // Waiting for the name to leave the bus, not only for the process to exit, matters because
        // start() also accepts an already registered org.bluez. Without this wait it could return
        // while the old owner's name still lingered, before the new process had taken it.
        EXPECT_TRUE(waitUntil(
            [&] { return !connection_->interface()->isServiceRegistered(QStringLiteral("org.bluez")).value(); }));
        // A fresh process loads the model file anew, so the new org.bluez starts with only hci0
        // and its advertising manager.
        start(registerCode);
    }

    // Starts org.bluez with adapter hci0 and its advertising manager;
    // `registerCode` is the Python body of RegisterAdvertisement.
    void start(const QString& registerCode = {})
    {
        // The name's arrival is a signal on the bus, which wakes the wait.
        QDBusServiceWatcher watcher(QStringLiteral("org.bluez"), *connection_,
                                    QDBusServiceWatcher::WatchForRegistration);
        // The wait below ends on either the watcher's signal or a direct ownership query,
        // whichever sees the name first.
        bool registered = false;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&] { registered = true; });
        // dbusmock's --system connects to the address in DBUS_SYSTEM_BUS_ADDRESS. Setting it to
        // address_ puts the mock on the private bus and never on the machine's system bus.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        mock_.setProcessEnvironment(env);
        // The model is rewritten to the same path on every start, so a restart loads exactly the
        // text compiled into this header.
        const QString modelPath = configDir_.filePath(QStringLiteral("bluetoothd_model.py"));
        QFile modelFile(modelPath);
        ASSERT_TRUE(modelFile.open(QIODevice::WriteOnly));
        // QFile::write(const char*) writes up to the terminating NUL, which is the whole raw
        // string.
        modelFile.write(model);
        modelFile.close();
        // -t takes the template as a file path here, so the model's load() and its mock-interface
        // overrides replace the stock bluez5 template.
        mock_.start(python3(), {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                                QStringLiteral("-t"), modelPath});
        // Thirty seconds leaves room for interpreter and dbusmock start-up. On failure ASSERT
        // returns from start(), so hci0 is never added.
        ASSERT_TRUE(waitUntil(
            [&] { return registered || connection_->interface()->isServiceRegistered(QStringLiteral("org.bluez")).value(); },
            30000));
        // AddAdapter goes through the model's override, which also installs its discovery methods
        // on hci0. registerCode reaches the snippet as sys.argv[2], because python() puts the
        // address at argv[1] and the extra arguments after it; it becomes the body of
        // RegisterAdvertisement. UnregisterAdvertisement is added with an empty body.
        python(QStringLiteral(R"(
dbus.Interface(obj('/'), 'org.bluez.Mock').AddAdapter('hci0', 'desk')
mock(hci).AddMethod('org.bluez.LEAdvertisingManager1', 'RegisterAdvertisement', 'oa{sv}', '', sys.argv[2])
mock(hci).AddMethod('org.bluez.LEAdvertisingManager1', 'UnregisterAdvertisement', 'o', '', '')
)"),
               {registerCode});
    }

    // Runs `code` with these at hand: `bus`, `obj(path)`, `mock(path)` (the
    // dbusmock control interface of an object), `test()` (the model's test
    // interface on '/'), `hci` (the adapter's path), `add_device(address)`
    // (returning the device's path), `update(path, props)` (changes Device1
    // properties and signals them), `powered(on)` (bluetoothd's power switch),
    // `hear(path, rssi)` (below); sys.argv[2:] are `arguments`. Returns what
    // it printed.
    QString python(const QString& code, const QStringList& arguments = {})
    {
        // A new interpreter per call means nothing carries over between snippets except what lives
        // in the mock process.
        QProcess process;
        // Python -c sets sys.argv[0] to "-c", so the address lands at argv[1] and `arguments`
        // start at argv[2]. For calls("/org/bluez/hci0", "StartDiscovery"), argv[2] is the path
        // and argv[3] the method. The prelude is prepended and ends at top level, so `code` must
        // also start at column zero.
        process.start(python3(),
                      QStringList{QStringLiteral("-c"), QString::fromUtf8(prelude) + code, address_} + arguments);
        // The snippet is given up to thirty seconds; the exit code and output are read whether or
        // not it finished in that time.
        EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
        // The snippet's stderr, typically a Python traceback, is attached to the failure message.
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // trimmed() drops the final newline, so a one-line result compares directly with an
        // expected string.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // What the model refused on its own (not what a test armed with
    // Refuse), one "path method error" line each, in order.
    QStringList refusals()
    {
        // The escaped backslash puts a Python "\n" in the code, so the refusals come back one per
        // line.
        const QString out = python(QStringLiteral("print('\\n'.join(test().Refusals()))"));
        // Splitting an empty string would yield one empty element, so empty output is mapped to an
        // empty list.
        return out.isEmpty() ? QStringList{} : out.split(u'\n');
    }

    // The calls the client `sender` (a unique bus name) made, by method.
    std::map<QString, int> callsFrom(const QString& sender)
    {
        // std::map keeps methods sorted by name, matching the sorted order the snippet prints in.
        std::map<QString, int> counts;
        // int(n) prints the dbus integer as a plain number. For example the line "StartDiscovery
        // 2" becomes counts["StartDiscovery"] == 2. A sender that made no calls prints nothing and
        // gives an empty map.
        const QString out = python(
            QStringLiteral("for m, n in sorted(test().Calls(sys.argv[2]).items()): print(m, int(n))"), {sender});
        // SkipEmptyParts also turns empty output into an empty map.
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
            counts[line.section(u' ', 0, 0)] = line.section(u' ', 1).toInt();
        return counts;
    }

    // The arguments of each logged call of `method` on the object at `path`,
    // one line each, as Python prints them through `format` (a lambda text
    // of `a`, the argument list).
    QStringList calls(const QString& path, const QString& method, const QString& format = QStringLiteral("a[0]"))
    {
        // GetMethodCalls returns (timestamp, arguments) pairs. `format` is spliced into the code
        // as a lambda body, while path and method travel in argv and need no quoting. For example,
        // format "len(a)" prints each call's argument count.
        const QString out =
            python(QStringLiteral("for t, a in mock(sys.argv[2]).GetMethodCalls(sys.argv[3]): print((lambda a: %1)(a))")
                       .arg(format),
                   {path, method});
        // Lines are split on newlines, so a formatted value that itself prints a newline yields
        // more than one entry.
        return out.isEmpty() ? QStringList{} : out.split(u'\n');
    }

private:
    // The constructor registers the connection under this name and the destructor disconnects it
    // by the same name.
    static constexpr auto connectionName = "bluez-stand-in";
    // Every python() snippet runs after these definitions. bus connects to the address in argv[1]
    // directly rather than to a well-known bus, and obj() always targets org.bluez, so these
    // helpers work only while the mock holds that name.
    static constexpr const char* prelude = R"(
import sys, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
def obj(path): return bus.get_object('org.bluez', path)
def mock(path): return dbus.Interface(obj(path), 'org.freedesktop.DBus.Mock')
hci = '/org/bluez/hci0'
def add_device(address): return dbus.Interface(obj('/'), 'org.bluez.Mock').AddDevice('hci0', address, 'peer')
def update(path, props): mock(path).UpdateProperties('org.bluez.Device1', props)
def test(): return dbus.Interface(obj('/'), 'org.nvxmid.Test')
def powered(on): mock(hci).UpdateProperties('org.bluez.Adapter1', {'Powered': dbus.Boolean(on)})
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

    // The template: python-dbusmock's bluez5 with bluetoothd's behaviour.
    static constexpr const char model[] = R"py('''bluetoothd as the backend meets it: python-dbusmock's BlueZ template, with
what bluetoothd's own code does where the backend depends on it
(src/adapter.c, src/device.c, src/gatt-client.c):

- StartDiscovery: NotReady while powered off; InProgress from a client that
  is on the discovery list (discovering, or its start or stop pending).
  StopDiscovery: Failed from a client not on the list; InProgress while its
  start or stop is pending, and the client stays on the list until the stop
  is answered. Both are answered a little later, as the controller's are.
- Powered is signalled only when it changes; powering off forgets every
  discovery client.
- Connect: InProgress while an attempt is pending; answered at once when
  connected, else after the device's connect delay, which may outlast the
  caller's time-out. Disconnect cancels a pending attempt (which then fails)
  and is answered whether or not the device was connected.
- WriteValue: Failed while not connected; InProgress while a write on the
  characteristic is pending; a request is answered a little later, a
  command at once.
- GATT objects come and go with InterfacesAdded and InterfacesRemoved; a
  device with a GATT table says ServicesResolved a little after connecting.

For tests, on '/' in org.nvxmid.Test: Refuse(path, method, count, name,
message) fails the next `count` calls (-1: every one); SetDelay(path,
method, ms); Refusals() lists what the model refused; Calls(sender) counts
each client's calls by method; AddGattService, AddGattCharacteristic and
Written(path), the values a characteristic took.
'''
import collections

import dbus
import dbus.lowlevel
from gi.repository import GLib

from dbusmock import mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 (the template's mock interface on '/')

TEST_IFACE = 'org.nvxmid.Test'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'
GATT_SERVICE_IFACE = 'org.bluez.GattService1'
GATT_CHRC_IFACE = 'org.bluez.GattCharacteristic1'

# Milliseconds bluetoothd takes to answer, unless SetDelay says otherwise.
DELAYS = {'StartDiscovery': 20, 'StopDiscovery': 20, 'Connect': 20, 'WriteValue': 5, 'ServicesResolved': 10}

# sender -> method -> count, of every call this process received.
CALLS = collections.defaultdict(collections.Counter)


def count_call(_connection, message):
    if isinstance(message, dbus.lowlevel.MethodCallMessage):
        CALLS[message.get_sender()][message.get_member()] += 1
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


def load(mock, parameters):
    bluez5.load(mock, parameters)
    mock.refusals = []
    mock.connection.add_message_filter(count_call)


def bluez_error(name, message):
    return dbus.exceptions.DBusException(message, name='org.bluez.Error.' + name)


def refused(obj, method, error):
    '''Notes a refusal of the model's own and gives it back.'''
    mockobject.objects['/'].refusals.append('%s %s %s' % (obj.path, method, error.get_dbus_name()))
    return error


def injected(obj, method):
    '''The failure a test armed for this call, if any.'''
    armed = obj.__dict__.setdefault('injected', {}).get(method)
    if not armed:
        return None
    count, name, message = armed
    if count > 0:
        armed[0] -= 1
        if armed[0] == 0:
            del obj.injected[method]
    return dbus.exceptions.DBusException(message, name=name)


def after(obj, method, work):
    '''Runs `work` once `method`'s delay has passed; the timer's id.'''
    ms = obj.__dict__.setdefault('delays', {}).get(method, DELAYS[method])
    return GLib.timeout_add(ms, lambda: (work(), False)[1])


def change(obj, interface, values):
    '''Sets properties, signalling those that changed, as bluetoothd does.'''
    props = obj.props[interface]
    changed = {name: value for name, value in values.items() if name not in props or props[name] != value}
    if changed:
        mockobject.DBusMockObject.UpdateProperties(obj, interface, changed)


def install(obj, interface, name, in_sig, out_sig, fn, answered_later=False):
    '''Puts `fn` on `obj` in place of the mock's method; calls are logged as the mock's own.'''
    options = {'sender_keyword': 'sender', 'async_callbacks': ('ok', 'err')} if answered_later else {}
    fn.__name__ = name  # as the call log names it
    dbus.service.method(interface, in_signature=in_sig, out_signature=out_sig, **options)(fn)
    obj.methods.setdefault(interface, {})[name] = (in_sig, out_sig, '', mockobject.loggedmethod(obj, fn))


# ---- the adapter: power and discovery

def discovery_request(adapter, sender, ok, err, method, state, answered):
    '''Takes a client's start or stop: pending in `state`, then `answered` and ok a little later.'''
    failure = injected(adapter, method)
    if failure:
        return err(failure)
    adapter.clients[sender] = state
    adapter.pending[sender] = err

    def answer():
        adapter.pending.pop(sender)
        answered()
        ok()
    adapter.timers[sender] = after(adapter, method, answer)
    return None


def adapter_start_discovery(adapter, sender, ok, err):
    if not adapter.props[ADAPTER_IFACE]['Powered']:
        return err(refused(adapter, 'StartDiscovery', bluez_error('NotReady', 'Resource Not Ready')))
    if sender in adapter.clients:
        return err(refused(adapter, 'StartDiscovery', bluez_error('InProgress', 'Operation already in progress')))

    def started():
        adapter.clients[sender] = 'on'
        change(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(True)})
    return discovery_request(adapter, sender, ok, err, 'StartDiscovery', 'starting', started)


def adapter_stop_discovery(adapter, sender, ok, err):
    if not adapter.props[ADAPTER_IFACE]['Powered']:
        return err(refused(adapter, 'StopDiscovery', bluez_error('NotReady', 'Resource Not Ready')))
    if sender not in adapter.clients:
        return err(refused(adapter, 'StopDiscovery', bluez_error('Failed', 'No discovery started')))
    if adapter.clients[sender] != 'on':
        return err(refused(adapter, 'StopDiscovery', bluez_error('InProgress', 'Operation already in progress')))

    def stopped():
        del adapter.clients[sender]
        if 'on' not in adapter.clients.values():
            change(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})
    return discovery_request(adapter, sender, ok, err, 'StopDiscovery', 'stopping', stopped)


def adapter_update_properties(adapter, interface, properties):
    '''The mock's UpdateProperties, with Powered as bluetoothd has it.'''
    properties = dict(properties)
    if interface == ADAPTER_IFACE and 'Powered' in properties:
        powered = bool(properties.pop('Powered'))
        if not powered and adapter.props[ADAPTER_IFACE]['Powered']:
            # Every client's discovery ends; a pending answer says so.
            for sender, err in list(adapter.pending.items()):
                GLib.source_remove(adapter.timers[sender])
                err(bluez_error('InProgress', 'Operation already in progress'))
            adapter.clients.clear()
            adapter.pending.clear()
            change(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})
        change(adapter, ADAPTER_IFACE, {'Powered': dbus.Boolean(powered)})
    if properties:
        mockobject.DBusMockObject.UpdateProperties(adapter, interface, properties)


def adapter_remove_device(adapter, path):
    '''Its GATT objects go first, then the device, each with InterfacesRemoved.'''
    manager = mockobject.objects['/']
    path = str(path)
    for child in sorted((p for p in mockobject.objects if p.startswith(path + '/')), reverse=True):
        interface = mockobject.objects[child].interface
        manager.RemoveObject(child)
        manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas', [dbus.ObjectPath(child), [interface]])
    manager.RemoveObject(path)
    manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas', [dbus.ObjectPath(path), [DEVICE_IFACE]])


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='s')
def AddAdapter(self, device_name, system_name):
    path = bluez5.AddAdapter(self, device_name, system_name)
    adapter = mockobject.objects[path]
    adapter.clients, adapter.pending, adapter.timers = {}, {}, {}
    install(adapter, ADAPTER_IFACE, 'StartDiscovery', '', '', adapter_start_discovery, answered_later=True)
    install(adapter, ADAPTER_IFACE, 'StopDiscovery', '', '', adapter_stop_discovery, answered_later=True)
    install(adapter, ADAPTER_IFACE, 'RemoveDevice', 'o', '', adapter_remove_device)
    install(adapter, MOCK_IFACE, 'UpdateProperties', 'sa{sv}', '', adapter_update_properties)
    return path


# ---- devices: connections

def gatt_services(device):
    return [p for p, o in mockobject.objects.items()
            if o.interface == GATT_SERVICE_IFACE and str(o.props[GATT_SERVICE_IFACE]['Device']) == device.path]


def device_connect(device, sender, ok, err):
    failure = injected(device, 'Connect')
    if failure:
        return err(failure)
    if device.attempt:
        return err(refused(device, 'Connect', bluez_error('InProgress', 'In Progress')))
    if device.props[DEVICE_IFACE]['Connected']:
        return ok()

    def connected():
        device.attempt = None
        change(device, DEVICE_IFACE, {'Connected': dbus.Boolean(True)})
        ok()
        if gatt_services(device):
            after(device, 'ServicesResolved', lambda: device.props[DEVICE_IFACE]['Connected'] and
                  change(device, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True)}))
    device.attempt = (after(device, 'Connect', connected), err)
    return None


def device_disconnect(device, sender, ok, err):
    if device.attempt:
        timer, failed = device.attempt
        device.attempt = None
        GLib.source_remove(timer)
        failed(bluez_error('Failed', 'br-connection-canceled'))
    change(device, DEVICE_IFACE, {'Connected': dbus.Boolean(False), 'ServicesResolved': dbus.Boolean(False)})
    ok()


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sss', out_signature='s')
def AddDevice(self, adapter_device_name, device_address, alias):
    path = bluez5.AddDevice(self, adapter_device_name, device_address, alias)
    device = mockobject.objects[path]
    device.attempt = None
    install(device, DEVICE_IFACE, 'Connect', '', '', device_connect, answered_later=True)
    install(device, DEVICE_IFACE, 'Disconnect', '', '', device_disconnect, answered_later=True)
    return path


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='')
def DisconnectDevice(_self, adapter_device_name, device_address):
    '''The peer ends the connection.'''
    path = '/org/bluez/%s/dev_%s' % (adapter_device_name, device_address.replace(':', '_').upper())
    change(mockobject.objects[path], DEVICE_IFACE,
           {'Connected': dbus.Boolean(False), 'ServicesResolved': dbus.Boolean(False)})


# ---- GATT

def characteristic_write(chrc, value, options, sender, ok, err):
    device = mockobject.objects[chrc.device]
    if not device.props[DEVICE_IFACE]['Connected']:
        return err(refused(chrc, 'WriteValue', bluez_error('Failed', 'Not connected')))
    if chrc.writing:
        return err(refused(chrc, 'WriteValue', bluez_error('InProgress', 'In Progress')))
    failure = injected(chrc, 'WriteValue')
    if options.get('type') == 'command':
        if not failure:
            chrc.written.append(bytes(value).hex())
        return err(failure) if failure else ok()
    chrc.writing = True

    def answered():
        # The reader's answer, or its error, comes back over the air.
        chrc.writing = False
        if failure:
            err(failure)
        elif not device.props[DEVICE_IFACE]['Connected']:
            err(bluez_error('Failed', 'Not connected'))
        else:
            chrc.written.append(bytes(value).hex())
            ok()
    after(chrc, 'WriteValue', answered)
    return None


@dbus.service.method(TEST_IFACE, in_signature='oqs', out_signature='o')
def AddGattService(self, device, handle, uuid):
    path = '%s/service%04x' % (device, handle)
    props = {'UUID': dbus.String(uuid), 'Primary': dbus.Boolean(True), 'Device': dbus.ObjectPath(device)}
    self.AddObject(path, GATT_SERVICE_IFACE, props, [])
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [dbus.ObjectPath(path), {GATT_SERVICE_IFACE: props}])
    return path


@dbus.service.method(TEST_IFACE, in_signature='oqsas', out_signature='o')
def AddGattCharacteristic(self, service, handle, uuid, flags):
    path = '%s/char%04x' % (service, handle)
    props = {'UUID': dbus.String(uuid), 'Service': dbus.ObjectPath(service),
             'Flags': dbus.Array(flags, signature='s'), 'Value': dbus.Array([], signature='y')}
    self.AddObject(path, GATT_CHRC_IFACE, props, [])
    chrc = mockobject.objects[path]
    chrc.device = str(mockobject.objects[service].props[GATT_SERVICE_IFACE]['Device'])
    chrc.writing, chrc.written = False, []
    install(chrc, GATT_CHRC_IFACE, 'WriteValue', 'aya{sv}', '', characteristic_write, answered_later=True)
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [dbus.ObjectPath(path), {GATT_CHRC_IFACE: props}])
    return path


@dbus.service.method(TEST_IFACE, in_signature='o', out_signature='as')
def Written(_self, path):
    return mockobject.objects[str(path)].written


# ---- failures, delays and what happened

@dbus.service.method(TEST_IFACE, in_signature='osiss', out_signature='')
def Refuse(_self, path, method, count, name, message):
    mockobject.objects[str(path)].__dict__.setdefault('injected', {})[str(method)] = [int(count), str(name), str(message)]


@dbus.service.method(TEST_IFACE, in_signature='osu', out_signature='')
def SetDelay(_self, path, method, ms):
    mockobject.objects[str(path)].__dict__.setdefault('delays', {})[str(method)] = int(ms)


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='as')
def Refusals(self):
    return self.refusals


@dbus.service.method(TEST_IFACE, in_signature='s', out_signature='a{su}')
def Calls(_self, sender):
    return dict(CALLS.get(str(sender), {}))
)py";

    // Debian's interpreter, where python3-dbusmock lives, ahead of any other on the path.
    static QString python3()
    {
        // /usr/bin is searched alone first; only if no python3 is there is the normal PATH used.
        const QString system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        // When neither lookup finds python3 this is empty, and every process started with it fails
        // to launch.
        return system.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : system;
    }

    // Declared first so it is destroyed last, after the processes that use its socket and model
    // file.
    QTemporaryDir configDir_;
    // The daemon; its stdout is read once, for the address.
    QProcess bus_;
    // Reused across restart(), so only one dbusmock runs at a time.
    QProcess mock_;
    // Passed to dbusmock's environment and to every Python snippet as argv[1].
    QString address_;
    // Held by pointer so the destructor can release the connection before disconnecting the named
    // bus and stopping the processes.
    std::unique_ptr<QDBusConnection> connection_;
};

} // namespace testsupport
