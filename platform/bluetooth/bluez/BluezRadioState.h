#pragma once
// What the parts of the BlueZ backend share: the radio's state, BlueZ's
// objects as its signals describe them, the one way requests go to BlueZ and
// their answers come back, and the D-Bus helpers they use. Private to the
// backend: BluezRadio.cpp (objects, power, restarts, selection),
// BluezAdvertising.cpp, BluezDiscovery.cpp and BluezLinks.cpp.
//
// Requests are sent and answers, signals and delayed steps handled on the
// main thread; the managers may call in from other threads, so everything
// below is guarded by `mutex`, and the managers' callbacks run outside it.
#include "platform/bluetooth/bluez/BluezRadio.h"
#include "platform/dispatch/Scheduler.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

using ManagedObjects = QMap<QDBusObjectPath, QMap<QString, QVariantMap>>;
using ManufacturerMap = QMap<quint16, QDBusVariant>;
Q_DECLARE_METATYPE(ManagedObjects)
Q_DECLARE_METATYPE(ManufacturerMap)

namespace platform::bluetooth::bluez {

inline const QString service = QStringLiteral("org.bluez");
inline const QString adapterInterface = QStringLiteral("org.bluez.Adapter1");
inline const QString deviceInterface = QStringLiteral("org.bluez.Device1");
inline const QString gattServiceInterface = QStringLiteral("org.bluez.GattService1");
inline const QString gattCharacteristicInterface = QStringLiteral("org.bluez.GattCharacteristic1");
inline const QString advertisingManagerInterface = QStringLiteral("org.bluez.LEAdvertisingManager1");
inline const QString advertisementInterface = QStringLiteral("org.bluez.LEAdvertisement1");
inline const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString objectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");

void registerTypes();

// Unwraps what QtDBus hands over for a property whose type it does not know
// statically (a QDBusArgument) into the given type.
template <typename T> T demarshal(const QVariant& value)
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

class AdvertisementObject;

// "Bluetooth: BlueZ refused <what>: <message> (<name>)", with the access hint
// where the bus's policy may be the reason.
QString refusalLine(const QString& what, const QDBusError& error);
// The bus's answer when the policy may be why: "; the user needs ...", or empty.
QString accessHint();
BluetoothError errorFrom(BluetoothError::Code code, const QDBusError& error);
// A peer's identifier from its Bluetooth address: the same device keeps it.
QUuid peerIdentifier(const QString& address);
// Runs `work` on the main thread's event loop, after what runs now.
void later(std::function<void()> work);

// Says a failure once while it repeats: again only when it changes, and once
// more, with the count, when it ends. Each kind of request on each object
// has its own. Safe from any thread.
class FailureLog {
public:
    using Key = std::pair<QString, QString>; // what, object path

    // `line` is said unless it is what this key said last time.
    void failed(const Key& key, const QString& line);
    // The request worked: says so when it had failed, with how often.
    void succeeded(const Key& key);
    // Forgets quietly, as when the condition no longer applies.
    void reset(const Key& key);
    // Forgets the failures of the object at `path` and below: BlueZ removed it.
    void forgetUnder(const QString& path);

private:
    struct Streak {
        QString line; // said last
        int count = 0; // failures since the last success
    };
    std::mutex mutex_;
    std::map<Key, Streak> streaks_;
};

struct BluezRadio::State {
    explicit State(const QDBusConnection& connection) : bus(connection) {}

    QDBusConnection bus;
    QString adapterPath;
    QUuid identifier;
    std::weak_ptr<State> weakSelf;

    mutable std::recursive_mutex mutex;
    ManagerState state = ManagerState::unknown;
    Token nextToken = 1;
    std::map<Token, std::function<void(ManagerState)>> stateObservers;

    void setState(ManagerState next);

    // ---- Requests and their answers (BluezRadio.cpp) ----

    // One request to BlueZ. Its answer is handled on the main thread, and
    // only while `current` holds (none: always): the answer about a set,
    // scan, link or attempt that has moved on since is dropped unheard. A
    // refusal is said in the log through `failures`.
    struct Request {
        QDBusMessage call;
        QString what; // as the log names the request
        std::function<bool(State&)> current{};
        std::function<void(State&, const QDBusMessage&)> succeeded{};
        std::function<void(State&, const QDBusError&)> failed{};
        int timeoutMs = 25000;
    };
    void send(Request request);
    QDBusMessage adapterCall(const QString& interface, const QString& method, const QVariantList& arguments = {}) const;
    QDBusMessage objectCall(const QString& path, const QString& interface, const QString& method,
                            const QVariantList& arguments = {}) const;
    // Runs `step` on the main thread after what runs now / after `delay` on
    // the process's scheduler, unless the radio is gone by then.
    void later(std::function<void(State&)> step) const;
    void after(platform::dispatch::Duration delay, std::function<void(State&)> step) const;
    FailureLog failures;

    // ---- BlueZ's objects, as listed and signalled (BluezRadio.cpp) ----

    struct Device {
        QString address;
        QVariantMap properties;
        std::optional<int> lastRssi; // heard in a scan; BlueZ drops RSSI when discovery stops
    };
    std::map<QString, Device> devices;    // by object path
    std::map<QUuid, QString> devicePaths; // peer identifier -> object path
    // GATT services and characteristics: interface and properties by object path.
    std::map<QString, std::pair<QString, QVariantMap>> gattObjects;

    bool ours(const QString& path, const QVariantMap& deviceProperties = {}) const;
    // Takes in an object's Device1 or GATT interface when it is this
    // adapter's; true when it is a device.
    bool learnObject(const QString& path, const QMap<QString, QVariantMap>& interfaces);
    void learnObjects(const ManagedObjects& objects);
    void objectAdded(const QString& path, const QMap<QString, QVariantMap>& interfaces);
    void objectRemoved(const QString& path, const QStringList& interfaces);
    void gattObjectChanged(const QString& path, const QVariantMap& changed, const QStringList& invalidated);

    // ---- Power and restarts of bluetoothd (BluezRadio.cpp) ----

    void onPowered(bool powered);
    void serviceLost();
    void serviceBack();

    // ---- Advertising (BluezAdvertising.cpp) ----

    struct AdvertisingSet {
        bool advertising = false;
        bool held = false; // registered with BlueZ, or on its way
        quint64 epoch = 0; // counts registrations, so a late refusal of an old one is ignored
        QString path;      // where its object is exported, once it is
        std::unique_ptr<AdvertisementObject> object;
        ~AdvertisingSet();
    };
    std::map<Token, AdvertisingSet> sets;

    void registerAdvertisement(Token token, AdvertisingSet& set);
    void unregister(AdvertisingSet& set);
    void released(Token token);
    void endAllAdvertising();
    // Takes the set's object off the bus; it is deleted once the bus is done with it.
    void unexport(AdvertisingSet& set);

    // ---- Scans and discovery (BluezDiscovery.cpp) ----

    struct Scan {
        ScanOptions options;
        std::function<void(const ScanReport&)> onReport;
    };
    std::map<Token, Scan> scans;
    // BlueZ's discovery for this client. bluetoothd answers a start while
    // the stop is pending, or a stop while the start is, with InProgress: one
    // request at a time, and each answer steers again.
    enum class Discovery { off, starting, on, stopping };
    Discovery discovery = Discovery::off;
    bool discoveryRefused = false; // the last start was refused: the scans wait for the retry
    bool filterStale = false;      // the scans changed since the filter was sent
    bool stopAhead = false;        // a stop waits for the end of this turn
    quint64 discoveryEpoch = 0;    // moves on with each request and when BlueZ forgets our discovery
    static constexpr std::chrono::seconds discoveryRetryDelay{1};

    void steerDiscovery();
    // The requests steerDiscovery() makes, with `mutex` held.
    void sendDiscoveryFilter();
    void startDiscovery();
    void stopDiscovery();
    void forgetDiscovery();
    void report(const QString& path);

    // ---- Links and GATT (BluezLinks.cpp) ----

    struct PendingWrite {
        QByteArray value;
        bool withResponse = true;
        std::function<void(std::optional<BluetoothError>)> done;
    };
    // bluetoothd refuses a write on a characteristic while one is pending:
    // each characteristic's writes go one at a time, in the order asked.
    struct WriteQueue {
        bool sending = false;
        std::deque<PendingWrite> waiting;
    };
    struct Link {
        QString devicePath;
        LinkEvents events;
        bool connected = false;
        // Attribute handles on this link, one per object.
        std::map<quint64, QString> attributes{}; // handle -> object path
        std::map<QString, quint64> handles{};    // object path -> handle
        // Service discoveries asked for before BlueZ had resolved the peer's services.
        std::vector<std::function<void()>> awaitingServices{};
        std::map<QString, WriteQueue> writes{}; // by characteristic path
    };
    std::map<Token, Link> links;
    quint64 nextHandle = 1;
    // How long an attempt may take before it is cancelled; the D-Bus call
    // itself is given a little longer, so that this deadline ends it.
    static constexpr std::chrono::seconds connectTimeout{25};

    bool linkAlive(Token token) const;
    bool attemptPending(Token token) const;
    void endAttempt(Token token, const BluetoothError& error, bool cancel);
    void endLinks(const BluetoothError& why);
    void linkLost(const QString& devicePath);
    void servicesResolved(const QString& devicePath);
    void sendNextWrite(Token token, const QString& characteristic);
    quint64 handleFor(Link& link, const QString& path);
};

} // namespace platform::bluetooth::bluez
