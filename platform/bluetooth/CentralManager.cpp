/*
 * Runs the central role over a Radio. A state follower feeds adapter state into onState; scans go
 * through the radio with a report callback bound to a weak self reference. Connections are kept in
 * a map by peer identifier, each holding its peripheral and link token. Scan reports become shared
 * Peripheral objects, one per peer, reused through the weak known_ map while anyone holds them.
 * Link events find their connection again by peer and link token, so an event for a gone manager
 * or a replaced link changes nothing.
 */
#include "platform/bluetooth/CentralManager.h"

#include "platform/dispatch/DispatchQueue.h"

namespace platform::bluetooth {

CentralManager::CentralManager(std::shared_ptr<Radio> radio)
    : radio_(std::move(radio)),
      follower_(radio_, [this](ManagerState state) { onState(state); })
{
}

CentralManager::~CentralManager()
{
    // Invalidated first, so no callback bound through weakSelf_ reaches the manager while it is
    // being torn down.
    weakSelf_.invalidate();
    stopScan();
    for (auto& [peer, connection] : connections_) {
        radio_->disconnect(connection.link);
        // Peripherals can outlive the manager, so each is put back to disconnected; no delegate
        // report follows.
        connection.peripheral->linkDown();
    }
}

void CentralManager::onState(ManagerState state)
{
    // Leaving poweredOn, the adapter has dropped every scan and link; the
    // owner learns it from this report alone.
    if (state != ManagerState::poweredOn) {
        // Only the token is dropped; stopScan is not called for a scan the adapter already ended.
        scan_.reset();
        dropLinks();
    }
    if (delegate_) delegate_->centralManagerDidUpdateState(*this);
}

void CentralManager::dropLinks()
{
    // The map is moved out before iterating, so a call made from disconnect or linkDown finds
    // connections_ empty rather than a map in the middle of a loop.
    auto connections = std::move(connections_);
    // A moved-from map is valid but not guaranteed empty, hence the explicit clear.
    connections_.clear();
    for (auto& [peer, connection] : connections) {
        radio_->disconnect(connection.link);
        connection.peripheral->linkDown();
    }
}

void CentralManager::scanForPeripherals(const std::vector<BluetoothUUID>& serviceUUIDs, ScanOptions options)
{
    if (state() != ManagerState::poweredOn) return;
    // Stopping first means each call starts a fresh scan with the new filter and an empty set of
    // reported peers.
    stopScan();
    reportDuplicates_ = options.allowDuplicates;
    reported_.clear();
    scan_ = radio_->startScan({serviceUUIDs, options.allowDuplicates},
                              weakSelf_.bind([](CentralManager& self, const ScanReport& report) { self.onReport(report); }));
}

void CentralManager::stopScan()
{
    if (scan_) radio_->stopScan(*scan_);
    scan_.reset();
}

// The token and the radio's own view must agree, so a scan the radio ended on its own reads as not
// scanning.
bool CentralManager::isScanning() const { return scan_ && radio_->isScanning(*scan_); }

std::shared_ptr<Peripheral> CentralManager::peripheralFor(const QUuid& peer, const std::optional<QString>& name)
{
    auto it = known_.find(peer);
    if (it != known_.end()) {
        // An entry whose object has expired is treated as unknown and replaced below.
        if (auto p = it->second.lock()) {
            // A later advertisement that carries a name updates the name; one without a name keeps
            // the old one.
            if (name) p->name_ = name;
            return p;
        }
    }
    auto p = std::make_shared<Peripheral>(peer, name);
    p->attach(radio_);
    known_[peer] = p;
    // Forget peripherals nobody holds any more.
    for (auto k = known_.begin(); k != known_.end();)
        k = k->second.expired() ? known_.erase(k) : std::next(k);
    return p;
}

void CentralManager::onReport(const ScanReport& report)
{
    // Reports arriving after stopScan or a power loss are ignored.
    if (!scan_) return;
    // Without duplicates, insert fails for a peer already in reported_, so each peer is reported
    // once per scan.
    if (!reportDuplicates_ && !reported_.insert(report.peer).second) return;
    // An advertisement that fails to decode still reports the peripheral, with empty advertisement
    // data.
    const AdvertisementData data = AdvertisementData::decode(report.advertisingData).value_or(AdvertisementData{});
    auto peripheral = peripheralFor(report.peer, data.localName);
    if (delegate_) delegate_->centralManagerDidDiscover(*this, peripheral, data, report.rssi);
}

void CentralManager::connect(const std::shared_ptr<Peripheral>& peripheral)
{
    if (!peripheral || state() != ManagerState::poweredOn) return;
    // A second attempt on the same peer is refused, even through another Peripheral object with
    // the same identifier.
    if (peripheral->state_ != Peripheral::State::disconnected || connections_.count(peripheral->identifier())) return;
    peripheral->attach(radio_);
    const QUuid peer = peripheral->identifier();
    // Each event finds its connection by peer and link, so events of a link
    // that was replaced meanwhile change nothing.
    auto linkToken = std::make_shared<Radio::Token>(0);
    // find returns the manager and no connection when the entry is gone or now holds another link,
    // and two nulls when the manager is gone. Each handler checks for a connection before touching
    // anything.
    auto find = [weak = weakSelf_.get(), peer, linkToken]() -> std::pair<CentralManager*, Connection*> {
        CentralManager* self = weak.get();
        if (!self) return {nullptr, nullptr};
        auto it = self->connections_.find(peer);
        if (it == self->connections_.end() || it->second.link != *linkToken) return {self, nullptr};
        return {self, &it->second};
    };
    LinkEvents events;
    events.connected = [find] {
        auto [self, connection] = find();
        if (!connection) return;
        auto p = connection->peripheral;
        p->linkUp(connection->link);
        if (self->delegate_) self->delegate_->centralManagerDidConnect(*self, p);
    };
    // The adapter switched off: the state report alone tells the owner.
    auto silent = [](const std::optional<BluetoothError>& error) {
        return error && error->code == BluetoothError::Code::notPoweredOn;
    };
    events.failed = [find, peer, silent](const BluetoothError& error) {
        auto [self, connection] = find();
        if (!connection) return;
        auto p = connection->peripheral;
        // The entry is erased and the peripheral reset before the delegate hears, so connect can
        // be called again from inside the callback.
        self->connections_.erase(peer);
        p->linkDown();
        if (self->delegate_ && !silent(error)) self->delegate_->centralManagerDidFailToConnect(*self, p, error);
    };
    events.disconnected = [find, peer, silent](const std::optional<BluetoothError>& error) {
        auto [self, connection] = find();
        if (!connection) return;
        auto p = connection->peripheral;
        self->connections_.erase(peer);
        p->linkDown();
        if (self->delegate_ && !silent(error))
            self->delegate_->centralManagerDidDisconnectPeripheral(*self, p, error);
    };
    const auto link = radio_->connect(peer, std::move(events));
    // When the radio refuses, nothing is recorded, the peripheral stays disconnected and no
    // delegate report follows.
    if (!link) return;
    *linkToken = *link;
    // This entry keeps the peripheral alive until the link ends.
    connections_[peer] = Connection{peripheral, *link};
    peripheral->state_ = Peripheral::State::connecting;
}

void CentralManager::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral)
{
    if (!peripheral) return;
    auto it = connections_.find(peripheral->identifier());
    // A different Peripheral object with the same identifier cannot cancel this connection.
    if (it == connections_.end() || it->second.peripheral != peripheral) return;
    peripheral->state_ = Peripheral::State::disconnecting;
    const Radio::Token link = it->second.link;
    // The radio answers with `disconnected` for a link that had connected; an
    // attempt still under way ends here, and is reported the same way.
    const bool wasConnected = peripheral->link_.has_value();
    radio_->disconnect(link);
    if (!wasConnected) {
        connections_.erase(it);
        peripheral->linkDown();
        // Reported on a later main-queue turn, so the delegate never hears it inside its own call;
        // the weak binding drops it if the manager is destroyed first.
        platform::dispatch::DispatchQueue::main().async(weakSelf_.bind([peripheral](CentralManager& self) {
            if (self.delegate_) self.delegate_->centralManagerDidDisconnectPeripheral(self, peripheral, std::nullopt);
        }));
    }
}

} // namespace platform::bluetooth
