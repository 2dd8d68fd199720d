#include "platform/bluetooth/bluez/BluezRadio.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QPointer>
#include <atomic>
#include <grp.h>
#include <map>
#include <mutex>
#include <unistd.h>

using ManagedObjects = QMap<QDBusObjectPath, QMap<QString, QVariantMap>>;
using ManufacturerMap = QMap<quint16, QDBusVariant>;
Q_DECLARE_METATYPE(ManagedObjects)
Q_DECLARE_METATYPE(ManufacturerMap)

namespace platform::bluetooth::bluez {

namespace {

const QString service = QStringLiteral("org.bluez");
const QString adapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString deviceInterface = QStringLiteral("org.bluez.Device1");
const QString gattServiceInterface = QStringLiteral("org.bluez.GattService1");
const QString gattCharacteristicInterface = QStringLiteral("org.bluez.GattCharacteristic1");
const QString advertisingManagerInterface = QStringLiteral("org.bluez.LEAdvertisingManager1");
const QString advertisementInterface = QStringLiteral("org.bluez.LEAdvertisement1");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString objectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<ManufacturerMap>();
        qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
        qDBusRegisterMetaType<ManagedObjects>();
    });
}

// Unwraps what QtDBus hands over for a property whose type it does not know
// statically (a QDBusArgument) into the given type.
template<typename T> T demarshal(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        // A peer may send another type than documented: read nothing then.
        if (argument.currentSignature() != QString::fromLatin1(QDBusMetaType::typeToSignature(QMetaType::fromType<T>())))
            return T{};
        T result;
        argument >> result;
        return result;
    }
    return value.value<T>();
}

// The stock D-Bus policy of some systems lets only root and the bluetooth
// group talk to BlueZ; name the group only when that can be the reason.
QString accessHint()
{
    if (geteuid() == 0) return {};
    const group* bluetooth = getgrnam("bluetooth");
    if (!bluetooth) return {};
    if (getegid() == bluetooth->gr_gid) return {};
    std::vector<gid_t> groups(std::max(getgroups(0, nullptr), 0));
    if (getgroups(int(groups.size()), groups.data()) >= 0)
        for (gid_t id : groups)
            if (id == bluetooth->gr_gid) return {};
    return QStringLiteral("; the user needs BlueZ's D-Bus policy (the bluetooth group)");
}

QString refusalLine(const QString& what, const QDBusError& error)
{
    QString line = QStringLiteral("Bluetooth: BlueZ refused %1: %2 (%3)").arg(what, error.message(), error.name());
    if (error.type() == QDBusError::AccessDenied) line += accessHint();
    return line;
}

// The objects BlueZ lists; on failure `error` holds its answer.
std::optional<ManagedObjects> managedObjects(const QDBusConnection& bus, QDBusError* error)
{
    registerTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/"), objectManagerInterface,
                                                       QStringLiteral("GetManagedObjects"));
    QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = QDBusError(reply);
        return std::nullopt;
    }
    return demarshal<ManagedObjects>(reply.arguments().first());
}

// A peer's identifier from its Bluetooth address: the same device keeps it.
QUuid peerIdentifier(const QString& address)
{
    static const QUuid space = QUuid::fromString(u"{5b8f4c1e-7f02-4a55-9a57-2f5d0f6b9e21}");
    return QUuid::createUuidV5(space, address.toUpper());
}

BluetoothError errorFrom(BluetoothError::Code code, const QDBusError& error)
{
    return {code, error.message().isEmpty() ? error.name() : error.message()};
}

CharacteristicProperties propertiesFromFlags(const QStringList& flags)
{
    CharacteristicProperties result;
    for (const QString& flag : flags) {
        if (flag == u"broadcast") result |= CharacteristicProperty::broadcast;
        else if (flag == u"read") result |= CharacteristicProperty::read;
        else if (flag == u"write-without-response") result |= CharacteristicProperty::writeWithoutResponse;
        else if (flag == u"write") result |= CharacteristicProperty::write;
        else if (flag == u"notify") result |= CharacteristicProperty::notify;
        else if (flag == u"indicate") result |= CharacteristicProperty::indicate;
    }
    return result;
}

// The properties BlueZ reads from an advertisement object. Discoverable puts
// the general-discoverable flag on the air whether or not the adapter itself
// is discoverable, as the card's advertising data promises.
QVariantMap advertisementProperties(const AdvertisementData& data)
{
    QVariantMap map;
    map.insert(QStringLiteral("Type"), QStringLiteral("peripheral"));
    map.insert(QStringLiteral("Discoverable"), true);
    QStringList uuids;
    for (const BluetoothUUID& uuid : data.serviceUUIDs)
        if (!uuid.isEmpty()) uuids << uuid.toString().toLower();
    if (!uuids.isEmpty()) map.insert(QStringLiteral("ServiceUUIDs"), uuids);
    if (data.localName) map.insert(QStringLiteral("LocalName"), *data.localName);
    if (data.manufacturerData && data.manufacturerData->size() >= 2) {
        const QByteArray& bytes = *data.manufacturerData;
        const auto company = quint16(quint8(bytes[0]) | (quint8(bytes[1]) << 8));
        ManufacturerMap maker;
        maker.insert(company, QDBusVariant(bytes.mid(2)));
        map.insert(QStringLiteral("ManufacturerData"), QVariant::fromValue(maker));
    }
    return map;
}

// One advertising set's advertisement, exported for the life of the set.
// BlueZ reads it on registration and follows its PropertiesChanged signals
// afterwards, so each advertisement of a cycle changes the properties of the
// one registered object: the cycle needs a single advertising instance of
// the adapter, never a second one while BlueZ frees the first.
class AdvertisementObject : public QDBusVirtualObject {
public:
    // `released` runs, on the bus's thread, when BlueZ lets go of the object.
    explicit AdvertisementObject(std::function<void()> released) : released_(std::move(released)) {}

    // The properties that differ from what was advertised before.
    QVariantMap replaceData(const AdvertisementData& data, QStringList* invalidated)
    {
        std::lock_guard lock(mutex_);
        const QVariantMap before = advertisementProperties(data_);
        const QVariantMap after = advertisementProperties(data);
        QVariantMap changed;
        if (data.serviceUUIDs != data_.serviceUUIDs) changed.insert(QStringLiteral("ServiceUUIDs"), {});
        if (data.localName != data_.localName) changed.insert(QStringLiteral("LocalName"), {});
        if (data.manufacturerData != data_.manufacturerData) changed.insert(QStringLiteral("ManufacturerData"), {});
        data_ = data;
        for (auto it = changed.begin(); it != changed.end();) {
            if (after.contains(it.key())) {
                it.value() = after.value(it.key());
                ++it;
            } else {
                if (before.contains(it.key())) *invalidated << it.key();
                it = changed.erase(it);
            }
        }
        return changed;
    }

    QVariantMap properties() const
    {
        std::lock_guard lock(mutex_);
        return advertisementProperties(data_);
    }

    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.bluez.LEAdvertisement1\">"
                              "<method name=\"Release\"/>"
                              "<property name=\"Type\" type=\"s\" access=\"read\"/>"
                              "<property name=\"Discoverable\" type=\"b\" access=\"read\"/>"
                              "<property name=\"ServiceUUIDs\" type=\"as\" access=\"read\"/>"
                              "<property name=\"LocalName\" type=\"s\" access=\"read\"/>"
                              "<property name=\"ManufacturerData\" type=\"a{qv}\" access=\"read\"/>"
                              "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (message.interface() == advertisementInterface && member == u"Release") {
            connection.send(message.createReply());
            released_();
            return true;
        }
        if (message.interface() != propertiesInterface) return false;
        const QVariantMap all = properties();
        if (member == u"GetAll") {
            connection.send(message.createReply(QVariant::fromValue(all)));
            return true;
        }
        if (member == u"Get" && message.arguments().size() == 2) {
            const QString name = message.arguments().at(1).toString();
            if (!all.contains(name)) {
                connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property")));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
            return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    AdvertisementData data_;
    std::function<void()> released_;
};

// Runs `work` on the main thread's event loop, after what runs now.
void later(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace

struct BluezRadio::State {
    QDBusConnection bus;
    QString adapterPath;
    QUuid identifier;

    mutable std::recursive_mutex mutex;
    ManagerState state = ManagerState::unknown;
    Token nextToken = 1;
    std::map<Token, std::function<void(ManagerState)>> stateObservers;

    struct AdvertisingSet {
        bool advertising = false;
        bool held = false;  // registered with BlueZ, or on its way
        quint64 epoch = 0;  // counts registrations, so a late refusal of an old one is ignored
        QString path;       // where its object is exported, once it is
        std::unique_ptr<AdvertisementObject> object;
    };
    std::map<Token, AdvertisingSet> sets;

    struct Scan {
        ScanOptions options;
        std::function<void(const ScanReport&)> onReport;
    };
    std::map<Token, Scan> scans;
    // Discovery is asked for once StartDiscovery is sent, until it is stopped
    // or refused; a refusal leaves the scans waiting, not scanning, for the
    // next scan request or power-on.
    bool discoveryAsked = false;
    bool discoveryRefused = false;
    quint64 discoveryEpoch = 0;

    struct DeviceInfo {
        QString address;
        QVariantMap properties;
    };
    std::map<QString, DeviceInfo> devices; // by object path
    std::map<QUuid, QString> devicePaths;  // peer identifier -> object path
    std::map<QString, int> lastRssi;       // by object path

    struct Link {
        QString devicePath;
        LinkEvents events;
        bool connected = false;
        std::map<quint64, QString> attributes; // handle -> object path
        // Service discoveries asked for before BlueZ had resolved the peer's services.
        std::vector<std::function<void()>> awaitingServices;
    };
    std::map<Token, Link> links;
    quint64 nextHandle = 1;

    std::weak_ptr<State> weakSelf;

    State(const QDBusConnection& connection) : bus(connection) {}

    void setState(ManagerState next)
    {
        std::vector<std::function<void(ManagerState)>> observers;
        {
            std::lock_guard lock(mutex);
            if (state == next) return;
            state = next;
            for (auto& entry : stateObservers) observers.push_back(entry.second);
        }
        for (auto& observer : observers) observer(next);
    }

    QDBusMessage adapterCall(const QString& interface, const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, adapterPath, interface, method);
        call.setArguments(arguments);
        return call;
    }

    // Sends `call`; on an error reply says it in the log and runs `failed`.
    void send(const QDBusMessage& call, const QString& what, std::function<void(const QDBusMessage&)> succeeded = {},
              std::function<void(const QDBusError&)> failed = {})
    {
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 25000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [what, succeeded, failed](QDBusPendingCallWatcher* self) {
                             self->deleteLater();
                             if (self->isError()) {
                                 platform::log(refusalLine(what, self->error()));
                                 if (failed) failed(self->error());
                             } else if (succeeded) {
                                 succeeded(self->reply());
                             }
                         });
    }

    // The GATT objects of `interface` that belong to `parentPath` (a device
    // or a service, named by the property `parentProperty` or by the object
    // path), each given a handle on `link`: `add(handle, uuid, properties)`.
    template <typename Add>
    void claimAttributes(Token link, const ManagedObjects& objects, const QString& interface,
                         const QString& parentProperty, const QString& parentPath, Add add)
    {
        std::lock_guard lock(mutex);
        auto& attributes = links[link].attributes;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (!it.value().contains(interface)) continue;
            const QVariantMap props = it.value().value(interface);
            if (props.value(parentProperty).value<QDBusObjectPath>().path() != parentPath &&
                !it.key().path().startsWith(parentPath + u'/'))
                continue;
            auto uuid = BluetoothUUID::fromString(props.value(QStringLiteral("UUID")).toString());
            if (!uuid) continue;
            const quint64 handle = nextHandle++;
            attributes[handle] = it.key().path();
            add(handle, *uuid, props);
        }
    }

    void unregister(AdvertisingSet& set)
    {
        if (!set.held) return;
        set.held = false;
        ++set.epoch;
        send(adapterCall(advertisingManagerInterface, QStringLiteral("UnregisterAdvertisement"),
                         {QVariant::fromValue(QDBusObjectPath(set.path))}),
             QStringLiteral("UnregisterAdvertisement"));
    }

    void registerAdvertisement(Token token, AdvertisingSet& set)
    {
        set.held = true;
        const quint64 epoch = ++set.epoch;
        std::weak_ptr<State> weak = weakSelf;
        send(adapterCall(advertisingManagerInterface, QStringLiteral("RegisterAdvertisement"),
                         {QVariant::fromValue(QDBusObjectPath(set.path)), QVariantMap{}}),
             QStringLiteral("RegisterAdvertisement"), {}, [weak, token, epoch](const QDBusError&) {
                 auto d = weak.lock();
                 if (!d) return;
                 std::lock_guard lock(d->mutex);
                 auto found = d->sets.find(token);
                 if (found == d->sets.end() || found->second.epoch != epoch) return;
                 found->second.held = false;
                 found->second.advertising = false;
             });
    }

    // BlueZ let go of the set's advertisement (Release): nothing of it is on
    // the air, and nothing is left to unregister.
    void released(Token token)
    {
        std::lock_guard lock(mutex);
        auto found = sets.find(token);
        if (found == sets.end() || !found->second.held) return;
        found->second.held = false;
        ++found->second.epoch;
        found->second.advertising = false;
        platform::log(QStringLiteral("Bluetooth: BlueZ released the advertisement %1").arg(found->second.path));
    }

    void endAllAdvertising()
    {
        std::lock_guard lock(mutex);
        for (auto& [token, set] : sets) {
            set.advertising = false;
            unregister(set);
        }
    }

    void endLinks(const BluetoothError& why)
    {
        std::vector<std::pair<Token, Link>> ended;
        {
            std::lock_guard lock(mutex);
            for (auto& entry : links) ended.emplace_back(entry.first, std::move(entry.second));
            links.clear();
        }
        for (auto& [token, link] : ended) {
            if (link.connected && link.events.disconnected) link.events.disconnected(why);
            else if (!link.connected && link.events.failed) link.events.failed(why);
        }
    }

    void forgetDiscovery()
    {
        std::lock_guard lock(mutex);
        scans.clear();
        discoveryAsked = discoveryRefused = false;
        ++discoveryEpoch;
    }

    void onPowered(bool powered)
    {
        if (!powered) {
            endAllAdvertising();
            forgetDiscovery();
            endLinks({BluetoothError::Code::notPoweredOn, QStringLiteral("The adapter was powered off")});
        }
        setState(powered ? ManagerState::poweredOn : ManagerState::poweredOff);
        // A refused discovery is asked for again once the adapter says it is on.
        bool retry = false;
        {
            std::lock_guard lock(mutex);
            retry = powered && discoveryRefused;
        }
        if (retry) updateDiscovery();
    }

    // bluetoothd left the bus: whatever it held is gone with it, so nothing
    // is sent to it; the radio waits in `resetting` until it is back.
    void serviceLost()
    {
        {
            std::lock_guard lock(mutex);
            for (auto& [token, set] : sets) {
                set.advertising = false;
                set.held = false;
                ++set.epoch;
            }
            devices.clear();
        }
        forgetDiscovery();
        endLinks({BluetoothError::Code::notPoweredOn, QStringLiteral("BlueZ left the system bus")});
        platform::log(QStringLiteral("Bluetooth: BlueZ left the system bus; waiting for it to come back"));
        setState(ManagerState::resetting);
    }

    // bluetoothd (again) on the bus: the adapter's state and devices as it
    // lists them now.
    void serviceBack()
    {
        std::weak_ptr<State> weak = weakSelf;
        send(QDBusMessage::createMethodCall(service, QStringLiteral("/"), objectManagerInterface,
                                            QStringLiteral("GetManagedObjects")),
             QStringLiteral("GetManagedObjects"), [weak](const QDBusMessage& reply) {
                 auto d = weak.lock();
                 if (!d || reply.arguments().isEmpty()) return;
                 const auto objects = demarshal<ManagedObjects>(reply.arguments().first());
                 d->learnDevices(objects);
                 // A daemon that has not set up the adapter yet announces it
                 // with InterfacesAdded once it has.
                 const auto adapter = objects.constFind(QDBusObjectPath(d->adapterPath));
                 if (adapter == objects.constEnd() || !adapter.value().contains(adapterInterface)) return;
                 d->onPowered(adapter.value().value(adapterInterface).value(QStringLiteral("Powered")).toBool());
             });
    }

    void learnDevices(const ManagedObjects& objects)
    {
        std::lock_guard lock(mutex);
        for (auto device = objects.begin(); device != objects.end(); ++device) {
            if (!device.value().contains(deviceInterface)) continue;
            auto& info = devices[device.key().path()];
            info.properties = device.value().value(deviceInterface);
            info.address = info.properties.value(QStringLiteral("Address")).toString();
        }
    }

    void updateDiscovery()
    {
        std::lock_guard lock(mutex);
        if (scans.empty()) {
            if (discoveryAsked) {
                discoveryAsked = false;
                ++discoveryEpoch;
                send(adapterCall(adapterInterface, QStringLiteral("StopDiscovery")), QStringLiteral("StopDiscovery"));
            }
            discoveryRefused = false;
            return;
        }
        if (state != ManagerState::poweredOn) return;
        QStringList uuids;
        bool duplicates = false;
        bool all = false;
        for (auto& [token, scan] : scans) {
            duplicates = duplicates || scan.options.allowDuplicates;
            if (scan.options.services.empty()) all = true;
            for (const BluetoothUUID& uuid : scan.options.services) uuids << uuid.toString().toLower();
        }
        QVariantMap filter;
        if (!all) filter.insert(QStringLiteral("UUIDs"), uuids);
        filter.insert(QStringLiteral("Transport"), QStringLiteral("le"));
        filter.insert(QStringLiteral("DuplicateData"), duplicates);
        // Without a proximity key bluetoothd signals a device's RSSI only
        // when it moves by 8 dB or more: a reader standing still would be
        // heard once. The lowest threshold has it signal every advertisement.
        if (duplicates) filter.insert(QStringLiteral("RSSI"), QVariant::fromValue(qint16(-127)));
        send(adapterCall(adapterInterface, QStringLiteral("SetDiscoveryFilter"), {filter}),
             QStringLiteral("SetDiscoveryFilter"));
        if (discoveryAsked) return;
        discoveryAsked = true;
        discoveryRefused = false;
        const quint64 epoch = ++discoveryEpoch;
        std::weak_ptr<State> weak = weakSelf;
        auto answered = [weak, epoch](bool started) {
            auto d = weak.lock();
            if (!d) return;
            std::lock_guard lock(d->mutex);
            if (d->discoveryEpoch != epoch) return;
            d->discoveryAsked = started;
            d->discoveryRefused = !started;
        };
        send(adapterCall(adapterInterface, QStringLiteral("StartDiscovery")), QStringLiteral("StartDiscovery"),
             [answered](const QDBusMessage&) { answered(true); }, [answered](const QDBusError&) { answered(false); });
    }

    // A scan report from what BlueZ knows of the device now.
    void report(const QString& path)
    {
        std::vector<std::pair<ScanOptions, std::function<void(const ScanReport&)>>> targets;
        ScanReport report;
        AdvertisementData data;
        {
            std::lock_guard lock(mutex);
            auto found = devices.find(path);
            if (found == devices.end()) return;
            const QVariantMap& props = found->second.properties;
            if (!props.contains(QStringLiteral("RSSI"))) return; // cached, not heard in this scan
            report.peer = peerIdentifier(found->second.address);
            report.rssi = props.value(QStringLiteral("RSSI")).toInt();
            lastRssi[path] = report.rssi;
            devicePaths[report.peer] = path;
            if (props.contains(QStringLiteral("Name"))) data.localName = props.value(QStringLiteral("Name")).toString();
            for (const QString& text : demarshal<QStringList>(props.value(QStringLiteral("UUIDs"))))
                if (auto uuid = BluetoothUUID::fromString(text)) data.serviceUUIDs.push_back(*uuid);
            report.advertisingData = data.encode();
            // Every maker's entry, each its own AD structure as on the air: a
            // beacon's entry may follow another maker's.
            const auto makers = demarshal<ManufacturerMap>(props.value(QStringLiteral("ManufacturerData")));
            for (auto maker = makers.begin(); maker != makers.end(); ++maker) {
                const QByteArray body = demarshal<QByteArray>(maker.value().variant());
                if (body.size() > 252) continue;
                report.advertisingData.append(char(3 + body.size())).append(char(adtype::manufacturerSpecific));
                report.advertisingData.append(char(maker.key() & 0xFF)).append(char(maker.key() >> 8)).append(body);
            }
            for (auto& [token, scan] : scans) targets.emplace_back(scan.options, scan.onReport);
        }
        for (auto& [options, onReport] : targets) {
            bool wanted = options.services.empty();
            for (const BluetoothUUID& uuid : options.services)
                for (const BluetoothUUID& heard : data.serviceUUIDs)
                    if (uuid.data128() == heard.data128()) wanted = true;
            if (wanted && onReport) onReport(report);
        }
    }

    void deviceAppeared(const QString& path, const QVariantMap& props)
    {
        {
            std::lock_guard lock(mutex);
            if (props.value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path() != adapterPath &&
                !path.startsWith(adapterPath + u'/'))
                return;
            DeviceInfo& info = devices[path];
            info.address = props.value(QStringLiteral("Address")).toString();
            info.properties = props;
        }
        report(path);
    }

    void deviceChanged(const QString& path, const QVariantMap& changed, const QStringList& invalidated)
    {
        bool heard = false;
        std::optional<bool> connected;
        std::vector<std::function<void()>> resolved;
        {
            std::lock_guard lock(mutex);
            auto found = devices.find(path);
            if (found == devices.end()) return;
            for (auto it = changed.begin(); it != changed.end(); ++it) found->second.properties.insert(it.key(), it.value());
            for (const QString& name : invalidated) found->second.properties.remove(name);
            heard = changed.contains(QStringLiteral("RSSI")) || changed.contains(QStringLiteral("ManufacturerData"));
            if (changed.contains(QStringLiteral("Connected"))) connected = changed.value(QStringLiteral("Connected")).toBool();
            if (changed.value(QStringLiteral("ServicesResolved")).toBool())
                for (auto& [token, link] : links) {
                    if (link.devicePath != path || !link.connected) continue;
                    for (auto& list : link.awaitingServices) resolved.push_back(std::move(list));
                    link.awaitingServices.clear();
                }
        }
        for (auto& list : resolved) list();
        if (heard) report(path);
        if (connected && !*connected) linkLost(path);
    }

    void linkLost(const QString& path)
    {
        std::vector<Link> ended;
        {
            std::lock_guard lock(mutex);
            for (auto it = links.begin(); it != links.end();) {
                if (it->second.devicePath == path && it->second.connected) {
                    ended.push_back(std::move(it->second));
                    it = links.erase(it);
                } else {
                    ++it;
                }
            }
        }
        const BluetoothError lost{BluetoothError::Code::peripheralDisconnected,
                                  QStringLiteral("The peer ended the connection")};
        for (auto& link : ended)
            if (link.events.disconnected) link.events.disconnected(lost);
    }

    std::optional<QString> linkPath(Token token)
    {
        std::lock_guard lock(mutex);
        auto found = links.find(token);
        if (found == links.end() || !found->second.connected) return std::nullopt;
        return found->second.devicePath;
    }
    bool linkAlive(Token token)
    {
        std::lock_guard lock(mutex);
        auto found = links.find(token);
        return found != links.end() && found->second.connected;
    }
};

// Receives BlueZ's signals on behalf of the shared state.
class SignalSink : public QObject {
    Q_OBJECT
public:
    explicit SignalSink(std::weak_ptr<BluezRadio::State> state) : state_(std::move(state)) {}

public slots:
    void propertiesChanged(const QDBusMessage& message)
    {
        auto d = state_.lock();
        if (!d || message.arguments().size() < 2) return;
        const QString interface = message.arguments().at(0).toString();
        const QVariantMap changed = demarshal<QVariantMap>(message.arguments().at(1));
        const QStringList invalidated =
            message.arguments().size() > 2 ? demarshal<QStringList>(message.arguments().at(2)) : QStringList{};
        if (interface == adapterInterface && message.path() == d->adapterPath) {
            if (changed.contains(QStringLiteral("Powered"))) d->onPowered(changed.value(QStringLiteral("Powered")).toBool());
        } else if (interface == deviceInterface) {
            d->deviceChanged(message.path(), changed, invalidated);
        }
    }

    void interfacesAdded(const QDBusMessage& message)
    {
        auto d = state_.lock();
        if (!d || message.arguments().size() < 2) return;
        const QString path = demarshal<QDBusObjectPath>(message.arguments().at(0)).path();
        const auto interfaces = demarshal<QMap<QString, QVariantMap>>(message.arguments().at(1));
        if (interfaces.contains(deviceInterface)) d->deviceAppeared(path, interfaces.value(deviceInterface));
        if (interfaces.contains(adapterInterface) && path == d->adapterPath)
            d->onPowered(interfaces.value(adapterInterface).value(QStringLiteral("Powered")).toBool());
    }

    void interfacesRemoved(const QDBusMessage& message)
    {
        auto d = state_.lock();
        if (!d || message.arguments().size() < 2) return;
        const QString path = demarshal<QDBusObjectPath>(message.arguments().at(0)).path();
        const QStringList interfaces = demarshal<QStringList>(message.arguments().at(1));
        if (path == d->adapterPath && interfaces.contains(adapterInterface)) {
            d->onPowered(false);
            d->setState(ManagerState::unsupported);
        }
        if (interfaces.contains(deviceInterface)) {
            d->linkLost(path);
            std::lock_guard lock(d->mutex);
            d->devices.erase(path);
        }
    }

    void serviceOwnerChanged(const QString&, const QString& oldOwner, const QString& newOwner)
    {
        auto d = state_.lock();
        if (!d) return;
        if (!oldOwner.isEmpty()) d->serviceLost();
        if (!newOwner.isEmpty()) d->serviceBack();
    }

private:
    std::weak_ptr<BluezRadio::State> state_;
};

namespace {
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
    if (!whyNot) whyNot = &ignored;
    *whyNot = QStringLiteral("BlueZ does not answer on the system bus");
    if (!bus.isConnected()) return nullptr;
    registerTypes();
    auto d = std::make_shared<State>(bus);
    d->weakSelf = d;
    // Signals first, then the listing: a device that appears in between is
    // reported by its signal, which waits on the queue until the listing is in.
    auto sink = std::make_unique<SignalSink>(d);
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
        if (error.type() == QDBusError::AccessDenied)
            *whyNot = QStringLiteral("the system bus denied access to BlueZ (%1)%2").arg(error.message(), accessHint());
        return nullptr;
    }
    for (auto it = objects->begin(); it != objects->end(); ++it) {
        if (!it.value().contains(adapterInterface)) continue;
        const QVariantMap props = it.value().value(adapterInterface);
        d->adapterPath = it.key().path();
        d->identifier = peerIdentifier(props.value(QStringLiteral("Address")).toString());
        d->state = props.value(QStringLiteral("Powered")).toBool() ? ManagerState::poweredOn : ManagerState::poweredOff;
        d->learnDevices(*objects);
        {
            std::lock_guard lock(sinks().mutex);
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
        for (auto& [token, set] : d->sets) {
            if (!set.object) continue;
            d->bus.unregisterObject(set.path);
            set.object.release()->deleteLater();
        }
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
    const Token token = d->nextToken++;
    d->stateObservers.emplace(token, std::move(observer));
    return token;
}

void BluezRadio::removeStateObserver(Token token)
{
    std::lock_guard lock(d->mutex);
    d->stateObservers.erase(token);
}

Radio::Token BluezRadio::createAdvertisingSet()
{
    std::lock_guard lock(d->mutex);
    const Token token = d->nextToken++;
    d->sets[token];
    return token;
}

void BluezRadio::destroyAdvertisingSet(Token set)
{
    std::lock_guard lock(d->mutex);
    auto found = d->sets.find(set);
    if (found == d->sets.end()) return;
    d->unregister(found->second);
    if (found->second.object) {
        d->bus.unregisterObject(found->second.path);
        // The bus may still be answering a read of the object on its own thread.
        found->second.object.release()->deleteLater();
    }
    d->sets.erase(found);
}

bool BluezRadio::startAdvertising(Token set, const AdvertisementData& data)
{
    std::lock_guard lock(d->mutex);
    auto found = d->sets.find(set);
    if (found == d->sets.end() || d->state != ManagerState::poweredOn) return false;
    auto& entry = found->second;
    // The adapter sends legacy advertisements: say so when the data does not
    // fit one, as the air would carry it shortened. bluetoothd puts the local
    // name in the scan response, so it does not count here.
    AdvertisementData onAir = data;
    onAir.localName.reset();
    if (AdvertisementData::decode(onAir.encode()) != onAir)
        platform::log(QStringLiteral("Bluetooth: the advertisement does not fit %1 octets; BlueZ may refuse it")
                          .arg(AdvertisementData::maxLegacyLength));
    if (!entry.object) {
        static std::atomic<quint64> exported{0};
        const QString path = QStringLiteral("/org/nvxmid/advertisement%1").arg(++exported);
        std::weak_ptr<State> weak = d;
        auto object = std::make_unique<AdvertisementObject>([weak, set] {
            later([weak, set] {
                if (auto d = weak.lock()) d->released(set);
            });
        });
        if (!d->bus.registerVirtualObject(path, object.get(), QDBusConnection::SingleNode)) {
            platform::log(QStringLiteral("Bluetooth: cannot export the advertisement at %1").arg(path));
            return false;
        }
        entry.path = path;
        entry.object = std::move(object);
    }
    QStringList invalidated;
    const QVariantMap changed = entry.object->replaceData(data, &invalidated);
    entry.advertising = true;
    if (!entry.held) {
        d->registerAdvertisement(set, entry);
    } else if (!changed.isEmpty() || !invalidated.isEmpty()) {
        QDBusMessage signal = QDBusMessage::createSignal(entry.path, propertiesInterface, QStringLiteral("PropertiesChanged"));
        signal.setArguments({advertisementInterface, changed, invalidated});
        d->bus.send(signal);
    }
    return true;
}

void BluezRadio::stopAdvertising(Token set)
{
    std::lock_guard lock(d->mutex);
    auto found = d->sets.find(set);
    if (found == d->sets.end()) return;
    found->second.advertising = false;
    if (!found->second.held) return;
    // A cycle stops and starts again in one go: only an advertisement that
    // stays stopped is unregistered, so the next one reuses the instance.
    std::weak_ptr<State> weak = d;
    later([weak, set] {
        auto d = weak.lock();
        if (!d) return;
        std::lock_guard lock(d->mutex);
        auto found = d->sets.find(set);
        if (found != d->sets.end() && !found->second.advertising) d->unregister(found->second);
    });
}

bool BluezRadio::isAdvertising(Token set) const
{
    std::lock_guard lock(d->mutex);
    auto found = d->sets.find(set);
    return found != d->sets.end() && found->second.advertising;
}

void BluezRadio::setPublishedServices(Token, std::vector<std::shared_ptr<const Service>>)
{
    // The card publishes no GATT service of its own: readers are reached as a
    // central. Nothing to register with BlueZ's GattManager1.
}

std::optional<Radio::Token> BluezRadio::startScan(const ScanOptions& options,
                                                  std::function<void(const ScanReport&)> onReport)
{
    Token token;
    {
        std::lock_guard lock(d->mutex);
        if (d->state != ManagerState::poweredOn) return std::nullopt;
        token = d->nextToken++;
        d->scans[token] = {options, std::move(onReport)};
    }
    d->updateDiscovery();
    return token;
}

void BluezRadio::stopScan(Token scan)
{
    {
        std::lock_guard lock(d->mutex);
        if (!d->scans.erase(scan)) return;
    }
    d->updateDiscovery();
}

bool BluezRadio::isScanning(Token scan) const
{
    std::lock_guard lock(d->mutex);
    return d->scans.count(scan) > 0 && !d->discoveryRefused;
}

std::optional<Radio::Token> BluezRadio::connect(const QUuid& peer, LinkEvents events)
{
    Token token;
    QString path;
    {
        std::lock_guard lock(d->mutex);
        if (d->state != ManagerState::poweredOn) return std::nullopt;
        token = d->nextToken++;
        auto known = d->devicePaths.find(peer);
        path = known == d->devicePaths.end() ? QString() : known->second;
        d->links[token] = {path, std::move(events), false, {}, {}};
    }
    std::weak_ptr<State> weak = d;
    auto fail = [weak, token](const BluetoothError& error) {
        auto d = weak.lock();
        if (!d) return;
        std::function<void(const BluetoothError&)> failed;
        {
            std::lock_guard lock(d->mutex);
            auto found = d->links.find(token);
            if (found == d->links.end()) return;
            failed = found->second.events.failed;
            d->links.erase(found);
        }
        if (failed) failed(error);
    };
    if (path.isEmpty()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [fail] { fail({BluetoothError::Code::connectionFailed, QStringLiteral("No such peer in BlueZ")}); },
            Qt::QueuedConnection);
        return token;
    }
    d->send(QDBusMessage::createMethodCall(service, path, deviceInterface, QStringLiteral("Connect")),
            QStringLiteral("Connect"),
            [weak, token](const QDBusMessage&) {
                auto d = weak.lock();
                if (!d) return;
                std::function<void()> connected;
                {
                    std::lock_guard lock(d->mutex);
                    auto found = d->links.find(token);
                    if (found == d->links.end()) return;
                    found->second.connected = true;
                    connected = found->second.events.connected;
                }
                if (connected) connected();
            },
            [fail](const QDBusError& error) { fail(errorFrom(BluetoothError::Code::connectionFailed, error)); });
    return token;
}

void BluezRadio::disconnect(Token link)
{
    State::Link ended;
    {
        std::lock_guard lock(d->mutex);
        auto found = d->links.find(link);
        if (found == d->links.end()) return;
        ended = std::move(found->second);
        d->links.erase(found);
    }
    if (!ended.devicePath.isEmpty())
        d->send(QDBusMessage::createMethodCall(service, ended.devicePath, deviceInterface, QStringLiteral("Disconnect")),
                QStringLiteral("Disconnect"));
    if (ended.connected && ended.events.disconnected) {
        auto disconnected = ended.events.disconnected;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [disconnected] { disconnected(std::nullopt); },
                                  Qt::QueuedConnection);
    }
}

void BluezRadio::discoverServices(Token link,
                                  std::function<void(std::vector<GattService>, std::optional<BluetoothError>)> done)
{
    auto path = d->linkPath(link);
    if (!path) return;
    std::weak_ptr<State> weak = d;
    const QString devicePath = *path;
    auto list = [weak, link, devicePath, done] {
        auto d = weak.lock();
        if (!d || !d->linkAlive(link)) return;
        d->send(QDBusMessage::createMethodCall(service, QStringLiteral("/"), objectManagerInterface,
                                           QStringLiteral("GetManagedObjects")),
            QStringLiteral("GetManagedObjects"),
            [weak, link, devicePath, done](const QDBusMessage& reply) {
                auto d = weak.lock();
                if (!d || !d->linkAlive(link) || reply.arguments().isEmpty()) return;
                const auto objects = demarshal<ManagedObjects>(reply.arguments().first());
                std::vector<GattService> services;
                d->claimAttributes(link, objects, gattServiceInterface, QStringLiteral("Device"), devicePath,
                                   [&](quint64 handle, const BluetoothUUID& uuid, const QVariantMap& props) {
                                       services.push_back(
                                           {handle, uuid, props.value(QStringLiteral("Primary"), true).toBool()});
                                   });
                done(std::move(services), std::nullopt);
            },
            [weak, link, done](const QDBusError& error) {
                auto d = weak.lock();
                if (d && d->linkAlive(link)) done({}, errorFrom(BluetoothError::Code::unknown, error));
            });
    };
    {
        // BlueZ answers Connect before it has read the peer's GATT table; the
        // objects are there once the device says ServicesResolved.
        std::lock_guard lock(d->mutex);
        auto device = d->devices.find(devicePath);
        if (device == d->devices.end() || !device->second.properties.value(QStringLiteral("ServicesResolved")).toBool()) {
            d->links[link].awaitingServices.push_back(std::move(list));
            return;
        }
    }
    list();
}

void BluezRadio::discoverCharacteristics(
    Token link, quint64 serviceHandle,
    std::function<void(std::vector<GattCharacteristic>, std::optional<BluetoothError>)> done)
{
    QString servicePath;
    {
        std::lock_guard lock(d->mutex);
        auto found = d->links.find(link);
        if (found == d->links.end() || !found->second.connected) return;
        auto attribute = found->second.attributes.find(serviceHandle);
        if (attribute != found->second.attributes.end()) servicePath = attribute->second;
    }
    if (servicePath.isEmpty()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done] { done({}, BluetoothError{BluetoothError::Code::attributeNotFound, QStringLiteral("No such service")}); },
            Qt::QueuedConnection);
        return;
    }
    std::weak_ptr<State> weak = d;
    d->send(QDBusMessage::createMethodCall(service, QStringLiteral("/"), objectManagerInterface,
                                           QStringLiteral("GetManagedObjects")),
            QStringLiteral("GetManagedObjects"),
            [weak, link, servicePath, done](const QDBusMessage& reply) {
                auto d = weak.lock();
                if (!d || !d->linkAlive(link) || reply.arguments().isEmpty()) return;
                const auto objects = demarshal<ManagedObjects>(reply.arguments().first());
                std::vector<GattCharacteristic> characteristics;
                d->claimAttributes(
                    link, objects, gattCharacteristicInterface, QStringLiteral("Service"), servicePath,
                    [&](quint64 handle, const BluetoothUUID& uuid, const QVariantMap& props) {
                        const QStringList flags = demarshal<QStringList>(props.value(QStringLiteral("Flags")));
                        characteristics.push_back({handle, uuid, propertiesFromFlags(flags)});
                    });
                done(std::move(characteristics), std::nullopt);
            },
            [weak, link, done](const QDBusError& error) {
                auto d = weak.lock();
                if (d && d->linkAlive(link)) done({}, errorFrom(BluetoothError::Code::unknown, error));
            });
}

void BluezRadio::readRSSI(Token link, std::function<void(int, std::optional<BluetoothError>)> done)
{
    // BlueZ reports a device's signal only from advertisements heard while
    // discovering; it has no request for a connected link's signal. The
    // closest faithful answer is the signal last heard from that peer.
    auto path = d->linkPath(link);
    if (!path) return;
    std::optional<int> rssi;
    {
        std::lock_guard lock(d->mutex);
        auto device = d->devices.find(*path);
        if (device != d->devices.end() && device->second.properties.contains(QStringLiteral("RSSI")))
            rssi = device->second.properties.value(QStringLiteral("RSSI")).toInt();
        else if (auto last = d->lastRssi.find(*path); last != d->lastRssi.end())
            rssi = last->second;
    }
    std::weak_ptr<State> weak = d;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, link, rssi, done] {
            auto d = weak.lock();
            if (!d || !d->linkAlive(link)) return;
            if (rssi) done(*rssi, std::nullopt);
            else done(127, BluetoothError{BluetoothError::Code::unknown, QStringLiteral("No signal heard from the peer")});
        },
        Qt::QueuedConnection);
}

void BluezRadio::writeCharacteristic(Token link, quint64 characteristic, const QByteArray& value, bool withResponse,
                                     std::function<void(std::optional<BluetoothError>)> done)
{
    QString path;
    {
        std::lock_guard lock(d->mutex);
        auto found = d->links.find(link);
        if (found == d->links.end() || !found->second.connected) return;
        auto attribute = found->second.attributes.find(characteristic);
        if (attribute != found->second.attributes.end()) path = attribute->second;
    }
    if (path.isEmpty()) {
        if (withResponse)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [done] { done(BluetoothError{BluetoothError::Code::attributeNotFound, QStringLiteral("No such characteristic")}); },
                Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, gattCharacteristicInterface, QStringLiteral("WriteValue"));
    QVariantMap options;
    options.insert(QStringLiteral("type"), withResponse ? QStringLiteral("request") : QStringLiteral("command"));
    call.setArguments({value, options});
    std::weak_ptr<State> weak = d;
    auto answered = [weak, link, withResponse] {
        auto d = weak.lock();
        return withResponse && d && d->linkAlive(link);
    };
    d->send(call, QStringLiteral("WriteValue"),
            [answered, done](const QDBusMessage&) {
                if (answered()) done(std::nullopt);
            },
            [answered, done](const QDBusError& error) {
                const auto code = error.name().endsWith(u"NotPermitted") || error.name().endsWith(u"NotSupported")
                                      ? BluetoothError::Code::writeNotPermitted
                                      : BluetoothError::Code::unlikelyError;
                if (answered()) done(errorFrom(code, error));
            });
}

// ---- selection ----

std::shared_ptr<Radio> selectRadio(const QDBusConnection& bus, const QString& forced)
{
    // Radio::systemDefault() with nothing chosen: the simulated air, linked
    // to another process's when the environment says so.
    const auto simulated = [] { return Radio::systemDefault(); };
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
    if (forced == u"bluez") {
        platform::log(QStringLiteral("Bluetooth: NVXMID_BLUETOOTH=bluez but %1; the simulated air instead").arg(whyNot));
        return simulated();
    }
    platform::log(QStringLiteral("Bluetooth: %1; the simulated air").arg(whyNot));
    return simulated();
}

std::shared_ptr<Radio> selectSystemRadio()
{
    const QString forced = qEnvironmentVariable("NVXMID_BLUETOOTH").toLower();
    // A sandbox run that links the simulated air to another process keeps it.
    const bool linked = qEnvironmentVariableIsSet("NVXMID_SIM_AIR") && forced != u"bluez";
    auto radio = linked ? selectRadio(QDBusConnection(QString()), QStringLiteral("sim"))
                        : selectRadio(QDBusConnection::systemBus(), forced);
    if (std::dynamic_pointer_cast<BluezRadio>(radio)) Radio::setSystemDefault(radio);
    return radio;
}

} // namespace platform::bluetooth::bluez

#include "BluezRadio.moc"
