// The backend's core: opening the adapter, the managers' state, BlueZ's
// objects as its signals describe them, power and restarts of bluetoothd,
// the one way requests go to BlueZ, and the choice of radio at launch.
// Advertising, discovery and links live in their own files.
#include "platform/bluetooth/bluez/BluezRadioState.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <grp.h>
#include <unistd.h>

namespace platform::bluetooth::bluez {

void registerTypes()
{
    static std::once_flag once;
    // The registration runs once per process, on whichever thread gets here first.
    std::call_once(once, [] {
        qDBusRegisterMetaType<ManufacturerMap>();
        qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
        qDBusRegisterMetaType<ManagedObjects>();
    });
}

// The stock D-Bus policy of some systems lets only root and the bluetooth
// group talk to BlueZ; name the group only when that can be the reason.
QString accessHint()
{
    // Root is never refused by that policy, so no hint.
    if (geteuid() == 0) return {};
    const group* bluetooth = getgrnam("bluetooth");
    // Without a bluetooth group the policy cannot be about it.
    if (!bluetooth) return {};
    if (getegid() == bluetooth->gr_gid) return {};
    // getgroups(0, nullptr) gives the number of supplementary groups; the max with 0 keeps a
    // failed -1 from sizing the vector.
    std::vector<gid_t> groups(std::max(getgroups(0, nullptr), 0));
    // If the second call fails, no group is found in the list and the hint is given.
    if (getgroups(int(groups.size()), groups.data()) >= 0)
        for (gid_t id : groups)
            if (id == bluetooth->gr_gid) return {};
    // The hint is appended to a sentence, hence the leading semicolon.
    return QStringLiteral("; the user needs BlueZ's D-Bus policy (the bluetooth group)");
}

QString refusalLine(const QString& what, const QDBusError& error)
{
    QString line = QStringLiteral("Bluetooth: BlueZ refused %1: %2 (%3)").arg(what, error.message(), error.name());
    // Only access-denied refusals carry the group hint.
    if (error.type() == QDBusError::AccessDenied) line += accessHint();
    return line;
}

BluetoothError errorFrom(BluetoothError::Code code, const QDBusError& error)
{
    // An error with no message falls back to its D-Bus error name.
    return {code, error.message().isEmpty() ? error.name() : error.message()};
}

QUuid peerIdentifier(const QString& address)
{
    // A fixed namespace makes the same address map to the same identifier on every run.
    static const QUuid space = QUuid::fromString(u"{5b8f4c1e-7f02-4a55-9a57-2f5d0f6b9e21}");
    // Upper-casing first makes "aa:bb:cc:dd:ee:ff" and "AA:BB:CC:DD:EE:FF" the same peer.
    return QUuid::createUuidV5(space, address.toUpper());
}

void later(std::function<void()> work)
{
    // The work runs later on the application object's thread, never inside the caller's stack.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

namespace {

// The objects BlueZ lists; on failure `error` holds its answer.
std::optional<ManagedObjects> managedObjects(const QDBusConnection& bus, QDBusError* error)
{
    registerTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/"), objectManagerInterface,
                                                       QStringLiteral("GetManagedObjects"));
    // Blocks the calling thread for up to three seconds.
    QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    // An error reply, or a reply with no argument, counts as failure and fills `error`.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = QDBusError(reply);
        return std::nullopt;
    }
    return demarshal<ManagedObjects>(reply.arguments().first());
}

bool isGattInterface(const QString& interface)
{
    return interface == gattServiceInterface || interface == gattCharacteristicInterface;
}

} // namespace

// ---- FailureLog ----

void FailureLog::failed(const Key& key, const QString& line)
{
    std::lock_guard lock(mutex_);
    Streak& streak = streaks_[key];
    // Every failure counts, even those not logged.
    ++streak.count;
    // Only a changed line is logged: the same refusal repeated a hundred times logs once, and a
    // different refusal logs again.
    if (streak.line == line) return;
    streak.line = line;
    platform::log(line);
}

void FailureLog::succeeded(const Key& key)
{
    std::lock_guard lock(mutex_);
    auto found = streaks_.find(key);
    // A key with no streak logs nothing, so only recoveries after failures are reported.
    if (found == streaks_.end()) return;
    const int count = found->second.count;
    streaks_.erase(found);
    // Three failed Connects then a success, for example, log "Connect succeeded again after 3
    // failures".
    platform::log(count == 1 ? QStringLiteral("Bluetooth: %1 succeeded again after a failure").arg(key.first)
                             : QStringLiteral("Bluetooth: %1 succeeded again after %2 failures").arg(key.first).arg(count));
}

void FailureLog::reset(const Key& key)
{
    std::lock_guard lock(mutex_);
    // Drops the streak without logging a recovery.
    streaks_.erase(key);
}

void FailureLog::forgetUnder(const QString& path)
{
    std::lock_guard lock(mutex_);
    for (auto it = streaks_.begin(); it != streaks_.end();) {
        const QString& object = it->first.second;
        // Matches the path itself and objects below it; the slash keeps "/a/dev_1" from matching
        // "/a/dev_10".
        it = object == path || object.startsWith(path + u'/') ? streaks_.erase(it) : std::next(it);
    }
}

// ---- State: the managers' state and requests ----

void BluezRadio::State::setState(ManagerState next)
{
    std::vector<std::function<void(ManagerState)>> observers;
    {
        std::lock_guard lock(mutex);
        // Setting the same state again notifies no one.
        if (state == next) return;
        state = next;
        for (auto& entry : stateObservers) observers.push_back(entry.second);
    }
    // Observers are copied under the lock and called outside it, so they may add or remove
    // observers.
    for (auto& observer : observers) observer(next);
}

void BluezRadio::State::send(Request request)
{
    // Each request is asynchronous; its answer arrives through the watcher's finished signal.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(request.call, request.timeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [weak = weakSelf, request = std::move(request)](QDBusPendingCallWatcher* self) {
                         // The watcher is deleted after its slot returns, not inside it.
                         self->deleteLater();
                         auto d = weak.lock();
                         // A destroyed state, or a request whose `current` check now fails, drops
                         // the answer: no log and no callback.
                         if (!d || (request.current && !request.current(*d))) return;
                         // Failure streaks are kept per request kind and object path.
                         const FailureLog::Key key{request.what, request.call.path()};
                         if (self->isError()) {
                             d->failures.failed(key, refusalLine(request.what, self->error()));
                             if (request.failed) request.failed(*d, self->error());
                         } else {
                             d->failures.succeeded(key);
                             if (request.succeeded) request.succeeded(*d, self->reply());
                         }
                     });
}

QDBusMessage BluezRadio::State::adapterCall(const QString& interface, const QString& method,
                                            const QVariantList& arguments) const
{
    return objectCall(adapterPath, interface, method, arguments);
}

QDBusMessage BluezRadio::State::objectCall(const QString& path, const QString& interface, const QString& method,
                                           const QVariantList& arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    return call;
}

void BluezRadio::State::later(std::function<void(State&)> step) const
{
    bluez::later([weak = weakSelf, step = std::move(step)] {
        if (auto d = weak.lock()) step(*d);
    });
}

void BluezRadio::State::after(platform::dispatch::Duration delay, std::function<void(State&)> step) const
{
    platform::dispatch::Scheduler::current().postMain(
        [weak = weakSelf, step = std::move(step)] {
            if (auto d = weak.lock()) step(*d);
        },
        delay);
}

// ---- State: BlueZ's objects ----

// An object of this adapter: below its path, or a device naming it.
bool BluezRadio::State::ours(const QString& path, const QVariantMap& deviceProperties) const
{
    // The slash keeps an adapter whose name merely begins with this one's from matching.
    return path.startsWith(adapterPath + u'/') ||
           deviceProperties.value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path() == adapterPath;
}

bool BluezRadio::State::learnObject(const QString& path, const QMap<QString, QVariantMap>& interfaces)
{
    std::lock_guard lock(mutex);
    // A device object is kept only if it belongs to this adapter; its whole property map replaces
    // any earlier one.
    if (interfaces.contains(deviceInterface)) {
        const QVariantMap props = interfaces.value(deviceInterface);
        if (!ours(path, props)) return false;
        Device& device = devices[path];
        device.address = props.value(QStringLiteral("Address")).toString();
        device.properties = props;
        // True only for a device taken in; objectAdded uses it to decide whether to report.
        return true;
    }
    for (auto interface = interfaces.begin(); interface != interfaces.end(); ++interface)
        if (isGattInterface(interface.key()) && ours(path)) gattObjects[path] = {interface.key(), interface.value()};
    return false;
}

void BluezRadio::State::learnObjects(const ManagedObjects& objects)
{
    // The returned flag is ignored: learning a listing reports nothing.
    for (auto it = objects.begin(); it != objects.end(); ++it) learnObject(it.key().path(), it.value());
}

void BluezRadio::State::objectAdded(const QString& path, const QMap<QString, QVariantMap>& interfaces)
{
    if (learnObject(path, interfaces)) report(path);
    // The adapter appearing, for example once bluetoothd has set it up, takes its Powered value as
    // the radio's state.
    if (interfaces.contains(adapterInterface) && path == adapterPath)
        onPowered(interfaces.value(adapterInterface).value(QStringLiteral("Powered")).toBool());
}

void BluezRadio::State::objectRemoved(const QString& path, const QStringList& interfaces)
{
    // Losing the adapter first ends all that powering off ends, then leaves the radio unsupported.
    if (path == adapterPath && interfaces.contains(adapterInterface)) {
        onPowered(false);
        setState(ManagerState::unsupported);
    }
    if (interfaces.contains(deviceInterface)) {
        // Links on the device are ended before its entries are erased.
        linkLost(path);
        // The address is forgotten with its object: a device heard again
        // comes back with InterfacesAdded.
        std::lock_guard lock(mutex);
        devices.erase(path);
        for (auto it = devicePaths.begin(); it != devicePaths.end();)
            it = it->second == path ? devicePaths.erase(it) : std::next(it);
        // Paths are ordered, so every object below the device sits together from the first key at
        // or after "path/".
        for (auto it = gattObjects.lower_bound(path + u'/'); it != gattObjects.end() && it->first.startsWith(path + u'/');)
            it = gattObjects.erase(it);
        failures.forgetUnder(path);
    }
    for (const QString& interface : interfaces) {
        if (!isGattInterface(interface)) continue;
        std::lock_guard lock(mutex);
        // A removed GATT interface drops the object kept for its path, with its failure streaks.
        gattObjects.erase(path);
        failures.forgetUnder(path);
    }
}

void BluezRadio::State::gattObjectChanged(const QString& path, const QVariantMap& changed, const QStringList& invalidated)
{
    std::lock_guard lock(mutex);
    auto found = gattObjects.find(path);
    // Only GATT objects already known are updated; unknown paths are ignored.
    if (found == gattObjects.end()) return;
    QVariantMap& properties = found->second.second;
    // Changed values are merged in, then invalidated names removed.
    for (auto it = changed.begin(); it != changed.end(); ++it) properties.insert(it.key(), it.value());
    for (const QString& name : invalidated) properties.remove(name);
}

// ---- State: power and restarts ----

void BluezRadio::State::onPowered(bool powered)
{
    if (!powered) {
        endAllAdvertising();
        // bluetoothd forgets its discovery clients as it powers off.
        forgetDiscovery();
        // Links end before the state changes, so state observers see poweredOff with no link left.
        endLinks({BluetoothError::Code::notPoweredOn, QStringLiteral("The adapter was powered off")});
    }
    setState(powered ? ManagerState::poweredOn : ManagerState::poweredOff);
}

// bluetoothd left the bus: whatever it held is gone with it, so nothing is
// sent to it; the radio waits in `resetting` until it is back.
void BluezRadio::State::serviceLost()
{
    {
        std::lock_guard lock(mutex);
        // Every advertising set is marked as neither advertising nor held, and its epoch moves on.
        for (auto& [token, set] : sets) {
            set.advertising = false;
            set.held = false;
            ++set.epoch;
        }
        devices.clear();
        devicePaths.clear();
        gattObjects.clear();
    }
    forgetDiscovery();
    // Every link ends, connected or pending, with notPoweredOn.
    endLinks({BluetoothError::Code::notPoweredOn, QStringLiteral("BlueZ left the system bus")});
    platform::log(QStringLiteral("Bluetooth: BlueZ left the system bus; waiting for it to come back"));
    setState(ManagerState::resetting);
}

// bluetoothd (again) on the bus: the adapter's state and objects as it lists
// them now.
void BluezRadio::State::serviceBack()
{
    // Unlike the listing in open, this one does not block.
    send({.call = QDBusMessage::createMethodCall(service, QStringLiteral("/"), objectManagerInterface,
                                                 QStringLiteral("GetManagedObjects")),
          .what = QStringLiteral("GetManagedObjects"),
          .succeeded = [](State& d, const QDBusMessage& reply) {
              if (reply.arguments().isEmpty()) return;
              const auto objects = demarshal<ManagedObjects>(reply.arguments().first());
              d.learnObjects(objects);
              // A daemon that has not set up the adapter yet announces it
              // with InterfacesAdded once it has.
              const auto adapter = objects.constFind(QDBusObjectPath(d.adapterPath));
              // Without the adapter in the listing the state stays resetting until InterfacesAdded
              // brings the adapter.
              if (adapter == objects.constEnd() || !adapter.value().contains(adapterInterface)) return;
              d.onPowered(adapter.value().value(adapterInterface).value(QStringLiteral("Powered")).toBool());
          }});
}

// Receives BlueZ's signals on behalf of the shared state.
class SignalSink : public QObject {
    Q_OBJECT
public:
    explicit SignalSink(std::weak_ptr<BluezRadio::State> state) : state_(std::move(state)) {}

public slots:
    void propertiesChanged(const QDBusMessage& message)
    {
        auto d = state_.lock();
        // PropertiesChanged carries the interface, the changed values and, optionally, the
        // invalidated names; fewer than two arguments are ignored.
        if (!d || message.arguments().size() < 2) return;
        const QString interface = message.arguments().at(0).toString();
        const QVariantMap changed = demarshal<QVariantMap>(message.arguments().at(1));
        const QStringList invalidated =
            message.arguments().size() > 2 ? demarshal<QStringList>(message.arguments().at(2)) : QStringList{};
        // Adapter changes matter only for this adapter's path, and only for Powered.
        if (interface == adapterInterface && message.path() == d->adapterPath) {
            if (changed.contains(QStringLiteral("Powered"))) d->onPowered(changed.value(QStringLiteral("Powered")).toBool());
        } else if (interface == deviceInterface) {
            deviceChanged(*d, message.path(), changed, invalidated);
        } else if (isGattInterface(interface)) {
            d->gattObjectChanged(message.path(), changed, invalidated);
        }
    }

    void interfacesAdded(const QDBusMessage& message)
    {
        auto d = state_.lock();
        if (!d || message.arguments().size() < 2) return;
        d->objectAdded(demarshal<QDBusObjectPath>(message.arguments().at(0)).path(),
                       demarshal<QMap<QString, QVariantMap>>(message.arguments().at(1)));
    }

    void interfacesRemoved(const QDBusMessage& message)
    {
        auto d = state_.lock();
        if (!d || message.arguments().size() < 2) return;
        d->objectRemoved(demarshal<QDBusObjectPath>(message.arguments().at(0)).path(),
                         demarshal<QStringList>(message.arguments().at(1)));
    }

    void serviceOwnerChanged(const QString&, const QString& oldOwner, const QString& newOwner)
    {
        auto d = state_.lock();
        if (!d) return;
        // A name moving straight from one owner to another is handled as both, in this order:
        // everything ends, then the objects are listed again.
        if (!oldOwner.isEmpty()) d->serviceLost();
        if (!newOwner.isEmpty()) d->serviceBack();
    }

private:
    static void deviceChanged(BluezRadio::State& d, const QString& path, const QVariantMap& changed,
                              const QStringList& invalidated)
    {
        {
            std::lock_guard lock(d.mutex);
            auto found = d.devices.find(path);
            // Only devices already known are updated.
            if (found == d.devices.end()) return;
            for (auto it = changed.begin(); it != changed.end(); ++it) found->second.properties.insert(it.key(), it.value());
            for (const QString& name : invalidated) found->second.properties.remove(name);
        }
        // ServicesResolved turning true runs the discoveries waiting on this device.
        if (changed.value(QStringLiteral("ServicesResolved")).toBool()) d.servicesResolved(path);
        if (changed.contains(QStringLiteral("RSSI")) || changed.contains(QStringLiteral("ManufacturerData"))) d.report(path);
        // Connected turning false ends this device's connected links.
        if (changed.contains(QStringLiteral("Connected")) && !changed.value(QStringLiteral("Connected")).toBool())
            d.linkLost(path);
    }

    std::weak_ptr<BluezRadio::State> state_;
};

namespace {
// Keeps each state's SignalSink alive for as long as its radio lives; the radio's destructor
// removes it.
struct Sinks {
    std::mutex mutex;
    std::map<BluezRadio::State*, std::unique_ptr<SignalSink>> byState;
};
Sinks& sinks()
{
    static Sinks instance;
    return instance;
}
} // namespace

std::shared_ptr<BluezRadio> BluezRadio::open(const QDBusConnection& bus, QString* whyNot)
{
    QString ignored;
    // whyNot may be null; the reasons then go to a local.
    if (!whyNot) whyNot = &ignored;
    *whyNot = QStringLiteral("BlueZ does not answer on the system bus");
    if (!bus.isConnected()) return nullptr;
    registerTypes();
    auto d = std::make_shared<State>(bus);
    // The weak self-pointer is what queued steps and replies lock.
    d->weakSelf = d;
    // Signals first, then the listing: a device that appears in between is
    // reported by its signal, which waits on the queue until the listing is in.
    auto sink = std::make_unique<SignalSink>(d);
    // The sink's slots then run on the application's thread.
    if (QCoreApplication::instance()) sink->moveToThread(QCoreApplication::instance()->thread());
    d->bus.connect(service, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), sink.get(),
                   SLOT(propertiesChanged(QDBusMessage)));
    d->bus.connect(service, QString(), objectManagerInterface, QStringLiteral("InterfacesAdded"), sink.get(),
                   SLOT(interfacesAdded(QDBusMessage)));
    d->bus.connect(service, QString(), objectManagerInterface, QStringLiteral("InterfacesRemoved"), sink.get(),
                   SLOT(interfacesRemoved(QDBusMessage)));
    // bluetoothd restarting forgets our discovery and advertisements.
    auto* watcher = new QDBusServiceWatcher(service, d->bus, QDBusServiceWatcher::WatchForOwnerChange, sink.get());
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, sink.get(), &SignalSink::serviceOwnerChanged);

    QDBusError error;
    auto objects = managedObjects(bus, &error);
    if (!objects) {
        // Any failure but access denied keeps the default reason.
        if (error.type() == QDBusError::AccessDenied)
            *whyNot = QStringLiteral("the system bus denied access to BlueZ (%1)%2").arg(error.message(), accessHint());
        return nullptr;
    }
    for (auto it = objects->begin(); it != objects->end(); ++it) {
        // The first object in path order with the adapter interface becomes the radio's adapter;
        // any others are ignored.
        if (!it.value().contains(adapterInterface)) continue;
        const QVariantMap props = it.value().value(adapterInterface);
        d->adapterPath = it.key().path();
        d->identifier = peerIdentifier(props.value(QStringLiteral("Address")).toString());
        d->state = props.value(QStringLiteral("Powered")).toBool() ? ManagerState::poweredOn : ManagerState::poweredOff;
        // Objects are learned only after adapterPath is set, since ours() compares against it.
        d->learnObjects(*objects);
        {
            std::lock_guard lock(sinks().mutex);
            // The sink is kept only on success; on each early return it goes out of scope and is
            // destroyed.
            sinks().byState[d.get()] = std::move(sink);
        }
        whyNot->clear();
        return std::shared_ptr<BluezRadio>(new BluezRadio(std::move(d)));
    }
    *whyNot = QStringLiteral("BlueZ has no adapter");
    return nullptr;
}

BluezRadio::BluezRadio(std::shared_ptr<State> state) : d(std::move(state)) {}

BluezRadio::~BluezRadio()
{
    d->endAllAdvertising();
    {
        std::lock_guard lock(d->mutex);
        // Each set is unexported while the lock is held.
        for (auto& [token, set] : d->sets) d->unexport(set);
    }
    std::lock_guard lock(sinks().mutex);
    sinks().byState.erase(d.get());
}

QString BluezRadio::adapterPath() const { return d->adapterPath; }
QUuid BluezRadio::identifier() const { return d->identifier; }

ManagerState BluezRadio::state() const
{
    std::lock_guard lock(d->mutex);
    return d->state;
}

Radio::Token BluezRadio::addStateObserver(std::function<void(ManagerState)> observer)
{
    std::lock_guard lock(d->mutex);
    // Observer tokens come from the counter links use, so an observer token never equals a link
    // token.
    const Token token = d->nextToken++;
    d->stateObservers.emplace(token, std::move(observer));
    return token;
}

void BluezRadio::removeStateObserver(Token token)
{
    std::lock_guard lock(d->mutex);
    d->stateObservers.erase(token);
}

// ---- selection ----

std::shared_ptr<Radio> selectRadio(const QDBusConnection& bus, const QString& forced)
{
    // Radio::systemDefault() with nothing chosen: the simulated air, linked
    // to another process's when the environment says so.
    const auto simulated = [] { return Radio::systemDefault(); };
    // `forced` arrives lower-cased from selectSystemRadio.
    if (forced == u"sim") {
        platform::log(QStringLiteral("Bluetooth: the simulated air (NVXMID_BLUETOOTH=sim)"));
        return simulated();
    }
    QString whyNot;
    auto radio = BluezRadio::open(bus, &whyNot);
    if (radio) {
        platform::log(QStringLiteral("Bluetooth: BlueZ, adapter %1 (%2)")
                          .arg(radio->adapterPath(), toString(radio->state())));
        return radio;
    }
    // A forced BlueZ that cannot open still falls back to the simulated air, but says so with the
    // reason.
    if (forced == u"bluez") {
        platform::log(QStringLiteral("Bluetooth: NVXMID_BLUETOOTH=bluez but %1; the simulated air instead").arg(whyNot));
        return simulated();
    }
    platform::log(QStringLiteral("Bluetooth: %1; the simulated air").arg(whyNot));
    return simulated();
}

std::shared_ptr<Radio> selectSystemRadio()
{
    // Lower-casing lets "SIM" or "BlueZ" work as well.
    const QString forced = qEnvironmentVariable("NVXMID_BLUETOOTH").toLower();
    // A sandbox run that links the simulated air to another process keeps it.
    const bool linked = qEnvironmentVariableIsSet("NVXMID_SIM_AIR") && forced != u"bluez";
    // QDBusConnection(QString()) is an unconnected connection; with "sim" it is never used anyway.
    auto radio = linked ? selectRadio(QDBusConnection(QString()), QStringLiteral("sim"))
                        : selectRadio(QDBusConnection::systemBus(), forced);
    // Only a BlueZ radio is made the system default; the simulated one is returned as it is.
    if (std::dynamic_pointer_cast<BluezRadio>(radio)) Radio::setSystemDefault(radio);
    return radio;
}

} // namespace platform::bluetooth::bluez

#include "BluezRadio.moc"
