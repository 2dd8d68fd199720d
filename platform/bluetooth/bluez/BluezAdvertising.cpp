// Advertising sets: each is one exported LEAdvertisement1 object, registered
// with the adapter's LEAdvertisingManager1 once and changed in place for each
// new advertisement.
#include "platform/bluetooth/bluez/BluezRadioState.h"

#include "platform/foundation/Log.h"

#include <QDBusVirtualObject>
#include <atomic>

namespace platform::bluetooth::bluez {

namespace {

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

} // namespace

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

BluezRadio::State::AdvertisingSet::~AdvertisingSet() = default;

void BluezRadio::State::unregister(AdvertisingSet& set)
{
    if (!set.held) return;
    set.held = false;
    ++set.epoch;
    send({.call = adapterCall(advertisingManagerInterface, QStringLiteral("UnregisterAdvertisement"),
                              {QVariant::fromValue(QDBusObjectPath(set.path))}),
          .what = QStringLiteral("UnregisterAdvertisement")});
}

void BluezRadio::State::registerAdvertisement(Token token, AdvertisingSet& set)
{
    set.held = true;
    const quint64 epoch = ++set.epoch;
    const auto current = [token, epoch](State& d) {
        std::lock_guard lock(d.mutex);
        auto found = d.sets.find(token);
        return found != d.sets.end() && found->second.epoch == epoch;
    };
    send({.call = adapterCall(advertisingManagerInterface, QStringLiteral("RegisterAdvertisement"),
                              {QVariant::fromValue(QDBusObjectPath(set.path)), QVariantMap{}}),
          .what = QStringLiteral("RegisterAdvertisement"),
          .current = current,
          .failed = [token](State& d, const QDBusError&) {
              std::lock_guard lock(d.mutex);
              // Another thread may have destroyed the set since it was checked.
              auto set = d.sets.find(token);
              if (set == d.sets.end()) return;
              set->second.held = false;
              set->second.advertising = false;
          }});
}

// BlueZ let go of the set's advertisement (Release): nothing of it is on
// the air, and nothing is left to unregister.
void BluezRadio::State::released(Token token)
{
    std::lock_guard lock(mutex);
    auto found = sets.find(token);
    if (found == sets.end() || !found->second.held) return;
    found->second.held = false;
    ++found->second.epoch;
    found->second.advertising = false;
    platform::log(QStringLiteral("Bluetooth: BlueZ released the advertisement %1").arg(found->second.path));
}

void BluezRadio::State::endAllAdvertising()
{
    std::lock_guard lock(mutex);
    for (auto& [token, set] : sets) {
        set.advertising = false;
        unregister(set);
    }
}

void BluezRadio::State::unexport(AdvertisingSet& set)
{
    if (!set.object) return;
    bus.unregisterObject(set.path);
    // The bus may still be answering a read of the object on its own thread.
    set.object.release()->deleteLater();
    failures.forgetUnder(set.path);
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
    d->unexport(found->second);
    d->sets.erase(found);
}

bool BluezRadio::startAdvertising(Token set, const AdvertisementData& data)
{
    std::lock_guard lock(d->mutex);
    auto found = d->sets.find(set);
    if (found == d->sets.end() || d->state != ManagerState::poweredOn) return false;
    auto& entry = found->second;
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
    // The adapter sends legacy advertisements: say so when the data does not
    // fit one, as the air would carry it shortened; once while it does not.
    // bluetoothd puts the local name in the scan response, so it does not count here.
    AdvertisementData onAir = data;
    onAir.localName.reset();
    const FailureLog::Key tooLong{QStringLiteral("advertisement size"), entry.path};
    if (AdvertisementData::decode(onAir.encode()) != onAir)
        d->failures.failed(tooLong, QStringLiteral("Bluetooth: the advertisement does not fit %1 octets; BlueZ may refuse it")
                                        .arg(AdvertisementData::maxLegacyLength));
    else
        d->failures.reset(tooLong);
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
    d->later([set](State& d) {
        std::lock_guard lock(d.mutex);
        auto found = d.sets.find(set);
        if (found != d.sets.end() && !found->second.advertising) d.unregister(found->second);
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

} // namespace platform::bluetooth::bluez
