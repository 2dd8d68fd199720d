/*
 * A simulated radio medium shared by simulated radios. It keeps the devices, the live and logged
 * transmissions, the signal strength of each device pair and the links between devices, all under
 * one mutex that it also hands to every device it makes. Methods ending in Locked expect that
 * mutex held. They collect notifications or post callbacks to the main queue instead of calling
 * out. notify() and the signal observers run afterwards from copies taken under the lock, so
 * callbacks never run while it is held.
 */
#include "platform/bluetooth/sim/Air.h"

#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Scheduler.h"

#include <algorithm>

namespace platform::bluetooth::sim {
namespace {

QDateTime now() { return platform::dispatch::Scheduler::current().now(); }

// Orders the pair so that (a, b) and (b, a) give the same key, which makes signal strength and
// link matching symmetric.
std::pair<QUuid, QUuid> linkKey(const QUuid& a, const QUuid& b) { return a < b ? std::pair(a, b) : std::pair(b, a); }

// Device identifiers are made from the device's name and its place on the
// air, so a run is reproducible.
QUuid deviceIdentifier(const QString& name, size_t index)
{
    // A fixed namespace, so the same name and index always give the same identifier.
    static const QUuid space = QUuid::fromString(QStringLiteral("{6d1f2a8e-3c4b-4e0a-9b7f-5a2c1d0e8f31}"));
    // The index is the count of devices made so far, removed ones included. For example, the third
    // device made, named "tag", hashes "tag#2", so a later device never reuses a removed one's
    // identifier.
    return QUuid::createUuidV5(space, QStringLiteral("%1#%2").arg(name).arg(index));
}

} // namespace

std::shared_ptr<Air> Air::create() { return std::shared_ptr<Air>(new Air()); }

const std::shared_ptr<Air>& Air::shared()
{
    // Never released, so devices and managers that live until exit never
    // outlive it.
    static const auto* air = new std::shared_ptr<Air>(create());
    return *air;
}

Air::~Air() = default;

std::shared_ptr<SimulatedRadio> Air::addDevice(const QString& name, ManagerState initial)
{
    std::lock_guard lock(*mutex_);
    // Passing the shared mutex means the device's own state is guarded by the same lock as the
    // air.
    auto device = std::make_shared<SimulatedRadio>(weak_from_this(), mutex_, deviceIdentifier(name, devicesMade_++),
                                                   name, initial);
    devices_.push_back(device);
    return device;
}

void Air::removeDevice(const QUuid& id)
{
    std::shared_ptr<SimulatedRadio> device;
    {
        std::lock_guard lock(*mutex_);
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->identifier() == id; });
        if (it == devices_.end()) return;
        device = *it;
    }
    // The lock is released for the power-off and taken again afterwards, so another caller may
    // already have erased the device; erase then does nothing.
    device->simulatePowerOff();
    std::lock_guard lock(*mutex_);
    std::erase(devices_, device);
    if (local_ == device) local_.reset();
}

std::shared_ptr<SimulatedRadio> Air::localRadio()
{
    std::lock_guard lock(*mutex_);
    // The local radio is created on first use and kept until removeDevice drops it.
    if (!local_) local_ = addDevice(QStringLiteral("local"));
    return local_;
}

std::vector<std::shared_ptr<SimulatedRadio>> Air::devices() const
{
    std::lock_guard lock(*mutex_);
    return devices_;
}

std::vector<Air::Transmission> Air::log() const
{
    std::lock_guard lock(*mutex_);
    return {log_.begin(), log_.end()};
}

void Air::clearLog()
{
    std::lock_guard lock(*mutex_);
    log_.clear();
}

size_t Air::logCapacity() const
{
    std::lock_guard lock(*mutex_);
    return logCapacity_;
}

void Air::setLogCapacity(size_t capacity)
{
    std::lock_guard lock(*mutex_);
    logCapacity_ = capacity;
    while (log_.size() > logCapacity_) log_.pop_front();
}

std::vector<Air::Transmission> Air::onAir() const
{
    std::lock_guard lock(*mutex_);
    std::vector<Transmission> out;
    for (const auto& [serial, t] : live_) out.push_back(t);
    return out;
}

std::vector<Air::Transmission> Air::onAirAt(const QDateTime& instant) const
{
    std::lock_guard lock(*mutex_);
    std::vector<Transmission> out;
    // Only the log is searched, so a transmission already trimmed from it is not reported. The
    // interval is half-open, start <= instant < end, and a transmission with no end counts as
    // still on air.
    for (const Transmission& t : log_)
        if (t.start <= instant && (!t.end || instant < *t.end)) out.push_back(t);
    return out;
}

Air::Token Air::observe(std::function<void(const Transmission&, Event)> observer)
{
    std::lock_guard lock(*mutex_);
    return observers_.add(std::move(observer));
}

void Air::removeObserver(Token token)
{
    std::lock_guard lock(*mutex_);
    observers_.remove(token);
}

Air::Token Air::observeSignal(std::function<void(const QUuid&, const QUuid&, int)> observer)
{
    std::lock_guard lock(*mutex_);
    return signalObservers_.add(std::move(observer));
}

void Air::removeSignalObserver(Token token)
{
    std::lock_guard lock(*mutex_);
    signalObservers_.remove(token);
}

void Air::setSignalStrength(const QUuid& a, const QUuid& b, int rssi)
{
    std::vector<std::function<void(const QUuid&, const QUuid&, int)>> observers;
    {
        std::lock_guard lock(*mutex_);
        signal_[linkKey(a, b)] = rssi;
        // Falling below sensitivity ends every link between the pair, whichever side is central,
        // with connectionTimeout.
        if (rssi < sensitivity) {
            std::vector<quint64> lost;
            // The ids are gathered first because endLinkLocked erases from links_ while it runs.
            for (const auto& [id, link] : links_)
                if (linkKey(link.info.central, link.info.peripheral) == linkKey(a, b)) lost.push_back(id);
            for (quint64 id : lost)
                endLinkLocked(id, BluetoothError{BluetoothError::Code::connectionTimeout,
                                                 QStringLiteral("The peer went out of range")});
        }
        observers = signalObservers_.snapshot();
    }
    for (const auto& observer : observers) observer(a, b, rssi);
}

std::vector<Air::Link> Air::links() const
{
    std::lock_guard lock(*mutex_);
    std::vector<Link> out;
    for (const auto& [id, link] : links_) out.push_back(link.info);
    return out;
}

std::shared_ptr<SimulatedRadio> Air::deviceLocked(const QUuid& id) const
{
    for (const auto& device : devices_)
        if (device->identifier() == id) return device;
    return nullptr;
}

void Air::endLinkLocked(quint64 id, const std::optional<BluetoothError>& reason)
{
    auto it = links_.find(id);
    if (it == links_.end()) return;
    LinkState link = std::move(it->second);
    links_.erase(it);
    // An attempt that never connected only reports failed(), and only when a reason is given; a
    // link that was connected reports disconnected(), possibly with no reason.
    if (!link.info.connected) {
        // An attempt under way fails; one this side gave up on just ends.
        if (reason && link.events.failed)
            platform::dispatch::DispatchQueue::main().async(
                [failed = link.events.failed, error = *reason] { failed(error); });
        return;
    }
    if (link.events.disconnected)
        platform::dispatch::DispatchQueue::main().async(
            [disconnected = link.events.disconnected, reason] { disconnected(reason); });
    if (auto server = deviceLocked(link.info.peripheral)) {
        // A weak reference lets a server that is removed before the posted call runs be skipped.
        std::weak_ptr<SimulatedRadio> weak = server;
        platform::dispatch::DispatchQueue::main().async([weak, central = link.info.central] {
            if (auto s = weak.lock()) s->serverDisconnected(central);
        });
    }
}

void Air::endLinksOfLocked(const QUuid& device, const BluetoothError& asCentral, const BluetoothError& asPeripheral)
{
    std::vector<std::pair<quint64, BluetoothError>> ending;
    for (const auto& [id, link] : links_) {
        // With else-if, a link where the device is the central gets the asCentral error even if
        // the device is also the peripheral.
        if (link.info.central == device) ending.emplace_back(id, asCentral);
        else if (link.info.peripheral == device) ending.emplace_back(id, asPeripheral);
    }
    for (const auto& [id, reason] : ending) endLinkLocked(id, reason);
}

int Air::signalStrength(const QUuid& a, const QUuid& b) const
{
    std::lock_guard lock(*mutex_);
    auto it = signal_.find(linkKey(a, b));
    // A pair that was never set gets defaultSignalStrength.
    return it == signal_.end() ? defaultSignalStrength : it->second;
}

Air::Transmission Air::beginLocked(SimulatedRadio& device, const AdvertisementData& data,
                                   std::vector<Notification>& out, const std::optional<QByteArray>& payload)
{
    Transmission t;
    t.serial = nextSerial_++;
    t.device = device.identifier();
    t.deviceName = device.name();
    t.data = data;
    // An explicit payload replaces the bytes that would be encoded from data.
    t.payload = payload ? *payload : data.encode();
    t.start = now();
    live_.emplace(t.serial, t);
    log_.push_back(t);
    while (log_.size() > logCapacity_) log_.pop_front();
    out.emplace_back(t, Event::started);
    for (const auto& other : devices_) {
        if (other.get() == &device) continue;
        const int rssi = signalStrength(t.device, other->identifier());
        // Each other device hears the transmission while the lock is held, and only when the
        // pair's strength reaches sensitivity.
        if (rssi >= sensitivity) other->hearLocked(t.device, t.data, t.payload, rssi);
    }
    return t;
}

void Air::endLocked(quint64 serial, std::vector<Notification>& out)
{
    auto it = live_.find(serial);
    if (it == live_.end()) return;
    Transmission t = std::move(it->second);
    live_.erase(it);
    t.end = now();
    // The search runs from the newest entry because the entry is usually near the end. If it was
    // trimmed, only the notification carries the end time.
    for (auto entry = log_.rbegin(); entry != log_.rend(); ++entry) {
        if (entry->serial == serial) {
            entry->end = t.end;
            break;
        }
    }
    out.emplace_back(std::move(t), Event::ended);
}

void Air::notify(const std::vector<Notification>& notifications)
{
    if (notifications.empty()) return;
    std::vector<Observers::Observer> observers;
    {
        std::lock_guard lock(*mutex_);
        // The observers are copied under the lock and called outside it, so an observer may add or
        // remove observers without deadlocking.
        observers = observers_.snapshot();
    }
    for (const auto& [transmission, event] : notifications)
        for (const auto& observer : observers) observer(transmission, event);
}

} // namespace platform::bluetooth::sim
