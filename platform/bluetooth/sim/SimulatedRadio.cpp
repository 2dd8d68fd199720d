/*
 * Implements one device's simulated adapter over a shared Air. Advertising sets put transmissions
 * on the air, scans receive reports of what other devices transmit, and links to other devices
 * carry GATT discovery, RSSI reads and writes. Every change to radio or air state happens under
 * the air's recursive mutex, which all devices share. Scan reports and connect results are posted
 * to the main queue, and state observers and the GATT delegate are called after the lock is
 * released; air changes collect notifications under the lock and deliver them with air->notify
 * afterwards. Central-side GATT calls go through serveOnLink, and the peer side consumes its
 * injected failures as it serves.
 */
#include "platform/bluetooth/sim/SimulatedRadio.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Scheduler.h"

#include <algorithm>

namespace platform::bluetooth::sim {

using platform::dispatch::DispatchQueue;

namespace {

// Attribute handles are the addresses of the published objects: unique while
// they are published, and the same for every central.
quint64 handleOf(const void* attribute) { return static_cast<quint64>(reinterpret_cast<quintptr>(attribute)); }

// Builds the error values this file produces itself from Latin-1 literals; injected answers are
// passed through unchanged instead.
BluetoothError error(BluetoothError::Code code, const char* description)
{
    return BluetoothError{code, QString::fromLatin1(description)};
}

} // namespace

// The mutex is the air's lock, shared with every device on that air. The air is held weakly, so
// methods that need it lock the weak pointer first and give up, or skip the air-side work, when
// the air is gone.
SimulatedRadio::SimulatedRadio(std::weak_ptr<Air> air, std::shared_ptr<std::recursive_mutex> mutex, QUuid identifier,
                               QString name, ManagerState initial)
    : air_(std::move(air)), mutex_(std::move(mutex)), id_(identifier), name_(std::move(name)), state_(initial)
{
}

ManagerState SimulatedRadio::state() const
{
    std::lock_guard lock(*mutex_);
    return state_;
}

Radio::Token SimulatedRadio::addStateObserver(std::function<void(ManagerState)> observer)
{
    std::lock_guard lock(*mutex_);
    return stateObservers_.add(std::move(observer));
}

void SimulatedRadio::removeStateObserver(Token token)
{
    std::lock_guard lock(*mutex_);
    stateObservers_.remove(token);
}

// Set and scan tokens come from this one counter, so a set token and a scan token never coincide
// on one radio; link tokens come from the air's own counter instead.
Radio::Token SimulatedRadio::createAdvertisingSet()
{
    std::lock_guard lock(*mutex_);
    const Token token = nextToken_++;
    sets_.emplace(token, AdvertisingSet{});
    return token;
}

// Stopping first takes the set's transmission off the air and sends its notifications before the
// set and its published services are erased.
void SimulatedRadio::destroyAdvertisingSet(Token set)
{
    stopAdvertising(set);
    std::lock_guard lock(*mutex_);
    sets_.erase(set);
}

bool SimulatedRadio::startAdvertising(Token set, const AdvertisementData& data) { return start(set, data, std::nullopt); }

// A payload that does not decode fails before any state is touched; otherwise the original bytes
// go to the air alongside the decoded form.
bool SimulatedRadio::startAdvertisingOctets(Token set, const QByteArray& payload)
{
    const auto data = AdvertisementData::decode(payload);
    return data && start(set, *data, payload);
}

// Restarting a set replaces its transmission: the old one is ended before the new serial is
// stored, in one locked step, and the notifications from both are sent only after the lock is
// released. It fails with no change when the air is gone, the set is unknown or the adapter is not
// poweredOn.
bool SimulatedRadio::start(Token set, const AdvertisementData& data, const std::optional<QByteArray>& payload)
{
    std::vector<Air::Notification> notifications;
    auto air = air_.lock();
    {
        std::lock_guard lock(*mutex_);
        auto it = sets_.find(set);
        if (!air || it == sets_.end() || state_ != ManagerState::poweredOn) return false;
        if (it->second.transmission) air->endLocked(*it->second.transmission, notifications);
        it->second.transmission = air->beginLocked(*this, data, notifications, payload).serial;
    }
    air->notify(notifications);
    return true;
}

// A set that is not advertising makes this a no-op. If the air is gone, the serial is still
// forgotten, so isAdvertising reports false afterwards.
void SimulatedRadio::stopAdvertising(Token set)
{
    std::vector<Air::Notification> notifications;
    auto air = air_.lock();
    {
        std::lock_guard lock(*mutex_);
        auto it = sets_.find(set);
        if (it == sets_.end() || !it->second.transmission) return;
        if (air) air->endLocked(*it->second.transmission, notifications);
        it->second.transmission.reset();
    }
    if (air) air->notify(notifications);
}

bool SimulatedRadio::isAdvertising(Token set) const
{
    std::lock_guard lock(*mutex_);
    auto it = sets_.find(set);
    return it != sets_.end() && it->second.transmission.has_value();
}

// Unknown sets are ignored. simulateStateChange clears these services when the adapter leaves
// poweredOn, so they must be published again after power returns.
void SimulatedRadio::setPublishedServices(Token set, std::vector<std::shared_ptr<const Service>> services)
{
    std::lock_guard lock(*mutex_);
    auto it = sets_.find(set);
    if (it != sets_.end()) it->second.services = std::move(services);
}

// Concatenates the sets' services in token order, which is the map's order. This is also the order
// discoverServices reports them in.
std::vector<std::shared_ptr<const Service>> SimulatedRadio::publishedServices() const
{
    std::lock_guard lock(*mutex_);
    std::vector<std::shared_ptr<const Service>> out;
    for (const auto& [token, set] : sets_) out.insert(out.end(), set.services.begin(), set.services.end());
    return out;
}

// An empty service filter accepts everything; otherwise one advertised UUID in the filter is
// enough, e.g. filter {A} matches an advertisement of {B, A}.
bool SimulatedRadio::wants(const Scan& scan, const AdvertisementData& data) const
{
    if (scan.options.services.empty()) return true;
    return std::any_of(data.serviceUUIDs.begin(), data.serviceUUIDs.end(), [&](const BluetoothUUID& uuid) {
        return std::find(scan.options.services.begin(), scan.options.services.end(), uuid)
            != scan.options.services.end();
    });
}

// The air calls this with its lock held. Each report is posted to the main queue with the scan
// held weakly, and the task rechecks active, so a report still queued when stopScan or a power-off
// runs is dropped.
void SimulatedRadio::hearLocked(const QUuid& peer, const AdvertisementData& data, const QByteArray& payload, int rssi)
{
    if (state_ != ManagerState::poweredOn) return;
    for (const auto& [token, scan] : scans_) {
        if (!scan->active || !wants(*scan, data)) continue;
        std::weak_ptr<Scan> weak = scan;
        DispatchQueue::main().async([weak, report = ScanReport{peer, payload, rssi}] {
            auto s = weak.lock();
            if (s && s->active) s->onReport(report);
        });
    }
}

// The scan is registered before hearing what is already on the air. Later transmissions then reach
// it through hearLocked, and current ones through hearOnAirLocked. With allowDuplicates, repeats
// are started by a posted task, which first checks that both the radio and the scan are still
// alive.
std::optional<Radio::Token> SimulatedRadio::startScan(const ScanOptions& options,
                                                      std::function<void(const ScanReport&)> onReport)
{
    auto air = air_.lock();
    std::lock_guard lock(*mutex_);
    if (!air || state_ != ManagerState::poweredOn) return std::nullopt;
    const Token token = nextToken_++;
    auto scan = std::make_shared<Scan>();
    scan->options = options;
    scan->onReport = std::move(onReport);
    scans_.emplace(token, scan);
    // What is already on the air is heard at the scan's first window.
    hearOnAirLocked(*air, scan);
    if (options.allowDuplicates) {
        std::weak_ptr<SimulatedRadio> weakSelf = weak_from_this();
        std::weak_ptr<Scan> weakScan = scan;
        DispatchQueue::main().async([weakSelf, weakScan] {
            auto self = weakSelf.lock();
            auto scan = weakScan.lock();
            if (self && scan) self->repeatReports(scan);
        });
    }
    return token;
}

// Skips this device's own transmissions and any whose strength at this device is below
// Air::sensitivity, so range is decided per listener. Each report carries the transmitted payload
// and the rssi computed at this moment.
void SimulatedRadio::hearOnAirLocked(Air& air, const std::shared_ptr<Scan>& scan)
{
    for (const auto& [serial, t] : air.live_) {
        const int rssi = air.signalStrength(t.device, id_);
        if (t.device == id_ || rssi < Air::sensitivity || !wants(*scan, t.data)) continue;
        std::weak_ptr<Scan> weak = scan;
        DispatchQueue::main().async([weak, report = ScanReport{t.device, t.payload, rssi}] {
            auto s = weak.lock();
            if (s && s->active) s->onReport(report);
        });
    }
}

// Returns at once if the scan was stopped before this task ran. Each tick, every
// Air::advertisingInterval, hears the whole air again under the lock, and only while poweredOn.
// The timer is stored under the lock and active is checked again after storing it. A stopScan that
// ran before the timer was stored found none to invalidate, so the timer is invalidated here
// instead.
void SimulatedRadio::repeatReports(const std::shared_ptr<Scan>& scan)
{
    if (!scan->active) return;
    std::weak_ptr<SimulatedRadio> weakSelf = weak_from_this();
    std::weak_ptr<Scan> weakScan = scan;
    auto timer = platform::dispatch::Scheduler::current().scheduleRepeating(
        std::chrono::duration_cast<platform::dispatch::Duration>(Air::advertisingInterval), [weakSelf, weakScan] {
            auto self = weakSelf.lock();
            auto scan = weakScan.lock();
            if (!self || !scan || !scan->active) return;
            auto air = self->air_.lock();
            if (!air) return;
            std::lock_guard lock(*self->mutex_);
            if (self->state_ == ManagerState::poweredOn) self->hearOnAirLocked(*air, scan);
        });
    std::lock_guard lock(*mutex_);
    scan->repeat = std::move(timer);
    if (!scan->active) endRepeats(scan);
}

// The timer is null when duplicates were not requested or when repeats have not started yet, and
// then nothing happens.
void SimulatedRadio::endRepeats(const std::shared_ptr<Scan>& scan)
{
    if (scan->repeat) scan->repeat->invalidate();
}

// active is cleared before the scan is erased. Queued report tasks and the repeat timer hold the
// scan weakly and check this flag, so they stop delivering even if one of them still holds the
// scan.
void SimulatedRadio::stopScan(Token scan)
{
    std::lock_guard lock(*mutex_);
    auto it = scans_.find(scan);
    if (it == scans_.end()) return;
    it->second->active = false;
    endRepeats(it->second);
    scans_.erase(it);
}

bool SimulatedRadio::isScanning(Token scan) const
{
    std::lock_guard lock(*mutex_);
    return scans_.count(scan) > 0;
}

bool SimulatedRadio::isAnyScanRunning() const
{
    std::lock_guard lock(*mutex_);
    return !scans_.empty();
}

// Setting the current state again is a no-op, so observers never hear a repeat. Leaving poweredOn
// tears down, under the lock, each set's transmission and published services, then each scan, then
// every link of this device. The air is handed a notPoweredOn error and a connectionTimeout error
// for those links. Observers are copied under the lock and called after air notifications are
// delivered. Powering on restores nothing.
void SimulatedRadio::simulateStateChange(ManagerState state)
{
    std::vector<Air::Notification> notifications;
    std::vector<std::function<void(ManagerState)>> observers;
    auto air = air_.lock();
    {
        std::lock_guard lock(*mutex_);
        if (state_ == state) return;
        state_ = state;
        if (state != ManagerState::poweredOn) {
            for (auto& [token, set] : sets_) {
                if (set.transmission && air) air->endLocked(*set.transmission, notifications);
                set.transmission.reset();
                set.services.clear();
            }
            for (auto& [token, scan] : scans_) {
                scan->active = false;
                endRepeats(scan);
            }
            scans_.clear();
            if (air)
                air->endLinksOfLocked(id_, error(BluetoothError::Code::notPoweredOn, "The adapter was switched off"),
                                      error(BluetoothError::Code::connectionTimeout, "The peer stopped answering"));
        }
        observers = stateObservers_.snapshot();
    }
    if (air) air->notify(notifications);
    for (const auto& observer : observers) observer(state);
}

// Fails for unknown links, for links where this device is the peripheral, and for links still
// connecting. peer is optional and is filled only on success.
bool SimulatedRadio::centralOfLocked(Air& air, Token link, QUuid* peer) const
{
    auto it = air.links_.find(link);
    if (it == air.links_.end() || it->second.info.central != id_ || !it->second.info.connected) return false;
    if (peer) *peer = it->second.info.peripheral;
    return true;
}

// Returns the link token at once, with the link recorded as not connected; the outcome arrives
// later on the main queue. The task looks the link up again, since disconnect may have erased it.
// It refuses when the peer is missing, off or out of range, or consumes the peer's one-shot
// connect response. A refused link is erased before failed runs. An accepted link is marked
// connected, then the central's connected callback runs before the peer's delegate hears of the
// connection, both outside the lock.
std::optional<Radio::Token> SimulatedRadio::connect(const QUuid& peer, LinkEvents events)
{
    auto air = air_.lock();
    if (!air) return std::nullopt;
    std::lock_guard lock(*mutex_);
    if (state_ != ManagerState::poweredOn) return std::nullopt;
    const quint64 id = air->nextLink_++;
    // The link starts unconnected with a write count of zero; serveWrite compares that count with
    // setDisconnectAfterWrites.
    air->links_.emplace(id, Air::LinkState{Air::Link{id, id_, peer, false, 0}, std::move(events)});
    std::weak_ptr<Air> weakAir = air;
    DispatchQueue::main().async([weakAir, id] {
        auto air = weakAir.lock();
        if (!air) return;
        std::function<void()> connected;
        std::function<void(const BluetoothError&)> failed;
        std::optional<BluetoothError> refusal;
        std::shared_ptr<SimulatedRadio> server;
        QUuid central;
        {
            std::lock_guard lock(*air->mutex_);
            auto it = air->links_.find(id);
            if (it == air->links_.end() || it->second.info.connected) return;
            Air::LinkState& link = it->second;
            central = link.info.central;
            server = air->deviceLocked(link.info.peripheral);
            if (!server || server->state_ != ManagerState::poweredOn || !air->inRange(central, link.info.peripheral)) {
                refusal = error(BluetoothError::Code::connectionFailed, "The peer did not answer");
            } else if (server->nextConnectResponse_) {
                refusal = std::exchange(server->nextConnectResponse_, std::nullopt);
            }
            if (refusal) {
                failed = link.events.failed;
                air->links_.erase(it);
            } else {
                link.info.connected = true;
                connected = link.events.connected;
            }
        }
        if (refusal) {
            if (failed) failed(*refusal);
            return;
        }
        if (connected) connected();
        server->serverConnected(central);
    });
    return id;
}

// Only the link's central may end it here, and it passes no error, unlike the peer-side ends,
// which pass peripheralDisconnected. A link that is still connecting can be ended too; its pending
// connect task then finds nothing and returns.
void SimulatedRadio::disconnect(Token link)
{
    auto air = air_.lock();
    if (!air) return;
    std::lock_guard lock(*mutex_);
    auto it = air->links_.find(link);
    if (it == air->links_.end() || it->second.info.central != id_) return;
    air->endLinkLocked(link, std::nullopt);
}

// The link is checked now, to drop calls on dead links early, and again in the posted task, since
// it may end in between. If it has ended by then, serve does not run and its done callback is
// never called. serve runs after the lock is released.
void SimulatedRadio::serveOnLink(Token link, std::function<void(Air&, SimulatedRadio& server)> serve)
{
    auto air = air_.lock();
    if (!air) return;
    {
        std::lock_guard lock(*mutex_);
        if (!centralOfLocked(*air, link, nullptr)) return;
    }
    std::weak_ptr<Air> weakAir = air;
    std::weak_ptr<SimulatedRadio> weakSelf = weak_from_this();
    DispatchQueue::main().async([weakAir, weakSelf, link, serve = std::move(serve)] {
        auto air = weakAir.lock();
        auto self = weakSelf.lock();
        if (!air || !self) return;
        std::shared_ptr<SimulatedRadio> server;
        {
            std::lock_guard lock(*air->mutex_);
            QUuid peer;
            if (!self->centralOfLocked(*air, link, &peer)) return;
            server = air->deviceLocked(peer);
        }
        if (server) serve(*air, *server);
    });
}

// Handles are the addresses of the published Service objects, so they mean something only while
// those services stay published.
void SimulatedRadio::discoverServices(
    Token link, std::function<void(std::vector<GattService>, std::optional<BluetoothError>)> done)
{
    serveOnLink(link, [done = std::move(done)](Air&, SimulatedRadio& server) {
        std::vector<GattService> found;
        for (const auto& service : server.publishedServices())
            found.push_back(GattService{handleOf(service.get()), service->uuid(), service->isPrimary()});
        done(std::move(found), std::nullopt);
    });
}

// The handle is matched against the services published now. A service whose characteristics are
// unset gives an empty list, and an unknown handle gives attributeNotFound.
void SimulatedRadio::discoverCharacteristics(
    Token link, quint64 service,
    std::function<void(std::vector<GattCharacteristic>, std::optional<BluetoothError>)> done)
{
    serveOnLink(link, [service, done = std::move(done)](Air&, SimulatedRadio& server) {
        for (const auto& s : server.publishedServices()) {
            if (handleOf(s.get()) != service) continue;
            std::vector<GattCharacteristic> found;
            for (const auto& c : s->characteristics().value_or(Service::Characteristics{}))
                found.push_back(GattCharacteristic{handleOf(c.get()), c->uuid(), c->properties()});
            done(std::move(found), std::nullopt);
            return;
        }
        done({}, error(BluetoothError::Code::attributeNotFound, "No such service on the peer"));
    });
}

// Reports the air's signal strength between the two devices at the time of serving; the id is
// captured by value.
void SimulatedRadio::readRSSI(Token link, std::function<void(int, std::optional<BluetoothError>)> done)
{
    serveOnLink(link, [central = id_, done = std::move(done)](Air& air, SimulatedRadio& server) {
        done(air.signalStrength(central, server.identifier()), std::nullopt);
    });
}

// The server's delegate runs inside serveWrite without the lock. Afterwards the link is checked
// again, and if it ended meanwhile, done is not called. Writes without response never call done,
// even on error. When this write reached the disconnect count, the link ends after done, so the
// central gets the answer first and then peripheralDisconnected.
void SimulatedRadio::writeCharacteristic(Token link, quint64 characteristic, const QByteArray& value,
                                         bool withResponse, std::function<void(std::optional<BluetoothError>)> done)
{
    std::weak_ptr<SimulatedRadio> weakSelf = weak_from_this();
    serveOnLink(link, [weakSelf, link, characteristic, value, withResponse,
                       done = std::move(done)](Air& air, SimulatedRadio& server) {
        auto self = weakSelf.lock();
        if (!self) return;
        bool endLink = false;
        const auto answer = server.serveWrite(air, link, self->id_, characteristic, value, withResponse, &endLink);
        {
            // The server may have ended the link while it handled the write.
            std::lock_guard lock(*air.mutex_);
            if (!self->centralOfLocked(air, link, nullptr)) return;
        }
        if (withResponse && done) done(answer);
        if (endLink) {
            std::lock_guard lock(*air.mutex_);
            air.endLinkLocked(link, error(BluetoothError::Code::peripheralDisconnected, "The peer ended the connection"));
        }
    });
}

// Checks run in order: unknown handle, then a missing property (write for acknowledged writes,
// writeWithoutResponse otherwise), then the one-shot injected answer, which the delegate never
// sees. Only a write that passes all three reaches the delegate; with no delegate the answer is
// empty, meaning accepted. Every write counts toward the link's limit, refused ones included. With
// setDisconnectAfterWrites(2), the second write of a link ends it whether or not it failed.
std::optional<BluetoothError> SimulatedRadio::serveWrite(Air& air, quint64 link, const QUuid& central, quint64 handle,
                                                         const QByteArray& value, bool withResponse, bool* endLink)
{
    std::optional<BluetoothError> answer;
    GattWriteRequest request;
    GattServerDelegate* delegate = nullptr;
    {
        std::lock_guard lock(*mutex_);
        std::shared_ptr<const Service> service;
        std::shared_ptr<Characteristic> target;
        for (const auto& s : publishedServices()) {
            if (!s->characteristics()) continue;
            for (const auto& c : *s->characteristics())
                if (handleOf(c.get()) == handle) {
                    service = s;
                    target = c;
                }
        }
        const auto needed = withResponse ? CharacteristicProperty::write : CharacteristicProperty::writeWithoutResponse;
        if (!target) answer = error(BluetoothError::Code::attributeNotFound, "No such characteristic on the peer");
        else if (!target->properties().testFlag(needed))
            answer = error(BluetoothError::Code::writeNotPermitted, "The characteristic does not take this write");
        else if (nextWriteResponse_) answer = std::exchange(nextWriteResponse_, std::nullopt);
        else {
            request = GattWriteRequest{central, service->uuid(), target->uuid(), value, withResponse};
            delegate = gattDelegate_;
        }
    }
    // Called without the lock, so the delegate can call back into this radio, for example to
    // change failure injection.
    if (delegate) answer = delegate->gattServerDidReceiveWrite(*this, request);
    std::lock_guard lock(*mutex_);
    auto it = air.links_.find(link);
    if (it != air.links_.end()) {
        const int writes = ++it->second.info.writes;
        *endLink = disconnectAfterWrites_ && writes >= *disconnectAfterWrites_;
    }
    return answer;
}

// The delegate pointer is read under the lock and called outside it; serverDisconnected below does
// the same.
void SimulatedRadio::serverConnected(const QUuid& central)
{
    GattServerDelegate* delegate = nullptr;
    {
        std::lock_guard lock(*mutex_);
        delegate = gattDelegate_;
    }
    if (delegate) delegate->gattServerDidConnect(*this, central);
}

void SimulatedRadio::serverDisconnected(const QUuid& central)
{
    GattServerDelegate* delegate = nullptr;
    {
        std::lock_guard lock(*mutex_);
        delegate = gattDelegate_;
    }
    if (delegate) delegate->gattServerDidDisconnect(*this, central);
}

void SimulatedRadio::setGattServerDelegate(GattServerDelegate* delegate)
{
    std::lock_guard lock(*mutex_);
    gattDelegate_ = delegate;
}

// Only one pending answer is kept, and setting another replaces it; the same holds for
// setNextWriteResponse.
void SimulatedRadio::setNextConnectResponse(BluetoothError e)
{
    std::lock_guard lock(*mutex_);
    nextConnectResponse_ = std::move(e);
}

void SimulatedRadio::setNextWriteResponse(BluetoothError e)
{
    std::lock_guard lock(*mutex_);
    nextWriteResponse_ = std::move(e);
}

// nullopt turns the limit off. The count lives in each link's record on the air, so every new link
// starts again at zero.
void SimulatedRadio::setDisconnectAfterWrites(std::optional<int> writes)
{
    std::lock_guard lock(*mutex_);
    disconnectAfterWrites_ = writes;
}

// The link ids are collected before any link is ended, so ending links does not disturb the
// iteration over links_. Links are ended whether they are connecting or connected.
void SimulatedRadio::simulateGattDisconnection()
{
    auto air = air_.lock();
    if (!air) return;
    std::lock_guard lock(*mutex_);
    std::vector<quint64> served;
    for (const auto& [id, link] : air->links_)
        if (link.info.peripheral == id_) served.push_back(id);
    for (quint64 id : served)
        air->endLinkLocked(id, error(BluetoothError::Code::peripheralDisconnected, "The peer ended the connection"));
}

// Lists each peer once per connected link, in either role; links still connecting are left out.
std::vector<QUuid> SimulatedRadio::connectedPeers() const
{
    auto air = air_.lock();
    if (!air) return {};
    std::lock_guard lock(*mutex_);
    std::vector<QUuid> out;
    for (const auto& [id, link] : air->links_) {
        if (!link.info.connected) continue;
        if (link.info.central == id_) out.push_back(link.info.peripheral);
        else if (link.info.peripheral == id_) out.push_back(link.info.central);
    }
    return out;
}

} // namespace platform::bluetooth::sim
