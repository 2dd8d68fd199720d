// Links and GATT: Device1 Connect and Disconnect; the peer's services and
// characteristics from BlueZ's objects as signalled, once the device says
// ServicesResolved; writes through GattCharacteristic1, one at a time on each
// characteristic.
#include "platform/bluetooth/bluez/BluezRadioState.h"

#include "platform/foundation/Log.h"

namespace platform::bluetooth::bluez {

namespace {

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

// The call got no answer in time: bluetoothd may still be at it.
bool unanswered(const QDBusError& error)
{
    // Only these three error types count as no answer; a refusal of any other kind means
    // bluetoothd has finished with the call and holds nothing.
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
           error.type() == QDBusError::TimedOut;
}

QString objectPath(const QVariantMap& properties, const QString& name)
{
    // A property that is missing or of another type gives an empty path, which then matches no
    // device or service path in the comparisons that use it.
    return properties.value(name).value<QDBusObjectPath>().path();
}

} // namespace

// True only for a link whose Connect has succeeded; pending attempts and unknown tokens give
// false. Replies and queued steps use it to drop answers for links that have ended.
bool BluezRadio::State::linkAlive(Token token) const
{
    std::lock_guard lock(mutex);
    auto found = links.find(token);
    return found != links.end() && found->second.connected;
}

// The opposite test for a known token: the attempt is still waiting for Connect's answer. An
// unknown token gives false here too.
bool BluezRadio::State::attemptPending(Token token) const
{
    std::lock_guard lock(mutex);
    auto found = links.find(token);
    return found != links.end() && !found->second.connected;
}

// Handles are kept per link in both directions (path to handle, handle to path) but numbered from
// one counter on the shared state, so two links never share a handle. Asking again for the same
// path returns the handle given the first time, so a service listed by two discoveries keeps its
// number.
quint64 BluezRadio::State::handleFor(Link& link, const QString& path)
{
    auto [entry, added] = link.handles.try_emplace(path, 0);
    if (added) {
        entry->second = nextHandle++;
        link.attributes[entry->second] = path;
    }
    return entry->second;
}

// The attempt failed, or is given up: it ends here, and `failed` says so.
// Cancelling it with Disconnect frees the device in bluetoothd, which
// otherwise answers InProgress to every Connect until its own attempt ends.
void BluezRadio::State::endAttempt(Token token, const BluetoothError& error, bool cancel)
{
    std::function<void(const BluetoothError&)> failed;
    QString path;
    {
        std::lock_guard lock(mutex);
        auto found = links.find(token);
        // Connected links are left alone: a late Connect failure or a firing timer must not end a
        // link that is already up.
        if (found == links.end() || found->second.connected) return;
        failed = found->second.events.failed;
        path = found->second.devicePath;
        // The callback is copied and the link erased under the lock, then called after the lock is
        // released, so the callback may call back into the radio.
        links.erase(found);
    }
    // An empty path means the peer was never known to BlueZ, so there is nothing in bluetoothd to
    // cancel.
    if (cancel && !path.isEmpty())
        send({.call = objectCall(path, deviceInterface, QStringLiteral("Disconnect")), .what = QStringLiteral("Disconnect")});
    if (failed) failed(error);
}

void BluezRadio::State::endLinks(const BluetoothError& why)
{
    std::vector<Link> ended;
    {
        std::lock_guard lock(mutex);
        // Every link, up or pending, is moved out and the map cleared under the lock; the
        // callbacks run afterwards, outside it.
        for (auto& entry : links) ended.push_back(std::move(entry.second));
        links.clear();
    }
    for (auto& link : ended) {
        // A link that was up hears disconnected, a pending attempt hears failed; all get the same
        // reason.
        if (link.connected && link.events.disconnected) link.events.disconnected(why);
        else if (!link.connected && link.events.failed) link.events.failed(why);
    }
}

void BluezRadio::State::linkLost(const QString& devicePath)
{
    std::vector<Link> ended;
    {
        std::lock_guard lock(mutex);
        for (auto it = links.begin(); it != links.end();) {
            // Only connected links on this device end here; attempts still waiting for Connect
            // stay, and their own answer or timer ends them.
            if (it->second.devicePath == devicePath && it->second.connected) {
                ended.push_back(std::move(it->second));
                it = links.erase(it);
            } else {
                ++it;
            }
        }
    }
    const BluetoothError lost{BluetoothError::Code::peripheralDisconnected, QStringLiteral("The peer ended the connection")};
    for (auto& link : ended)
        if (link.events.disconnected) link.events.disconnected(lost);
}

void BluezRadio::State::servicesResolved(const QString& devicePath)
{
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex);
        for (auto& [token, link] : links) {
            if (link.devicePath != devicePath || !link.connected) continue;
            // Every discovery queued on every connected link to this device is taken once; the
            // list is cleared so a later ServicesResolved does not run it again. They run after
            // the lock is released.
            for (auto& list : link.awaitingServices) waiting.push_back(std::move(list));
            link.awaitingServices.clear();
        }
    }
    for (auto& list : waiting) list();
}

void BluezRadio::State::sendNextWrite(Token token, const QString& characteristic)
{
    std::lock_guard lock(mutex);
    auto link = links.find(token);
    if (link == links.end()) return;
    auto queue = link->second.writes.find(characteristic);
    if (queue == link->second.writes.end()) return;
    // An empty queue is erased, which also drops its sending flag: the next write makes a fresh
    // queue and starts it.
    if (queue->second.waiting.empty()) {
        link->second.writes.erase(queue);
        return;
    }
    PendingWrite write = std::move(queue->second.waiting.front());
    queue->second.waiting.pop_front();
    queue->second.sending = true;

    QVariantMap options;
    // BlueZ's "request" type waits for the peer's acknowledgement; "command" does not.
    options.insert(QStringLiteral("type"), write.withResponse ? QStringLiteral("request") : QStringLiteral("command"));
    // Each answer, success or refusal, comes back once, then the next write goes.
    auto answer = [token, characteristic, withResponse = write.withResponse,
                   done = std::move(write.done)](State& d, const std::optional<BluetoothError>& error) {
        // Only a write with response reports back; done of a write without response is never
        // called.
        if (withResponse && done) done(error);
        // Whatever the outcome, the answer moves the queue on, so writes to one characteristic go
        // strictly one after another.
        d.sendNextWrite(token, characteristic);
    };
    send({.call = objectCall(characteristic, gattCharacteristicInterface, QStringLiteral("WriteValue"),
                             {write.value, options}),
          .what = QStringLiteral("WriteValue"),
          .current = [token](State& d) { return d.linkAlive(token); },
          .succeeded = [answer](State& d, const QDBusMessage&) { answer(d, std::nullopt); },
          .failed = [answer](State& d, const QDBusError& error) {
              // Refusals whose D-Bus error name ends in NotPermitted or NotSupported become
              // writeNotPermitted; any other refusal becomes unlikelyError.
              const auto code = error.name().endsWith(u"NotPermitted") || error.name().endsWith(u"NotSupported")
                                    ? BluetoothError::Code::writeNotPermitted
                                    : BluetoothError::Code::unlikelyError;
              answer(d, errorFrom(code, error));
          }});
}

std::optional<Radio::Token> BluezRadio::connect(const QUuid& peer, LinkEvents events)
{
    Token token;
    QString path;
    {
        std::lock_guard lock(d->mutex);
        // No token is given unless the adapter is powered on. Tokens come from the counter that
        // state observers also use.
        if (d->state != ManagerState::poweredOn) return std::nullopt;
        token = d->nextToken++;
        auto known = d->devicePaths.find(peer);
        path = known == d->devicePaths.end() ? QString() : known->second;
        // The link is recorded as pending, not connected, before anything is sent, so replies and
        // the timer can find it by token.
        d->links[token] = {path, std::move(events)};
    }
    // Unknown peer: the failure is posted rather than called, so the caller holds its token before
    // failed runs; no Disconnect is sent.
    if (path.isEmpty()) {
        d->later([token](State& d) {
            d.endAttempt(token, {BluetoothError::Code::connectionFailed, QStringLiteral("No such peer in BlueZ")}, false);
        });
        return token;
    }
    const auto pending = [token](State& d) { return d.attemptPending(token); };
    d->send({.call = d->objectCall(path, deviceInterface, QStringLiteral("Connect")),
             .what = QStringLiteral("Connect"),
             .current = pending,
             .succeeded = [token](State& d, const QDBusMessage&) {
                 std::function<void()> connected;
                 {
                     std::lock_guard lock(d.mutex);
                     // Another thread may have abandoned the attempt since it was checked.
                     auto link = d.links.find(token);
                     if (link == d.links.end() || link->second.connected) return;
                     link->second.connected = true;
                     connected = link->second.events.connected;
                 }
                 if (connected) connected();
             },
             .failed = [token](State& d, const QDBusError& error) {
                 // Disconnect is sent only when the call went unanswered, since bluetoothd may
                 // still be trying; a plain refusal needs no cancelling.
                 d.endAttempt(token, errorFrom(BluetoothError::Code::connectionFailed, error), unanswered(error));
             },
             .timeoutMs = int(std::chrono::milliseconds(State::connectTimeout + std::chrono::seconds(5)).count())});
    d->after(State::connectTimeout, [token, path, pending](State& d) {
        // An attempt that connected or failed before the timer fired is left alone.
        if (!pending(d)) return;
        d.failures.failed({QStringLiteral("Connect"), path},
                          QStringLiteral("Bluetooth: BlueZ did not connect within %1 s; the attempt is cancelled")
                              .arg(State::connectTimeout.count()));
        // This ending sends Disconnect, which frees the device in bluetoothd.
        d.endAttempt(token, {BluetoothError::Code::connectionTimeout, QStringLiteral("The connection attempt timed out")},
                     true);
    });
    return token;
}

void BluezRadio::disconnect(Token link)
{
    State::Link ended;
    {
        std::lock_guard lock(d->mutex);
        auto found = d->links.find(link);
        // Any link, up or pending, is removed at once; a pending attempt's failed callback is not
        // called on this path.
        if (found == d->links.end()) return;
        ended = std::move(found->second);
        d->links.erase(found);
    }
    // Ends the link, or cancels the attempt in bluetoothd.
    if (!ended.devicePath.isEmpty())
        d->send({.call = d->objectCall(ended.devicePath, deviceInterface, QStringLiteral("Disconnect")),
                 .what = QStringLiteral("Disconnect")});
    // Only a link that was up hears disconnected, with no error, and only from the queue, after
    // disconnect has returned.
    if (ended.connected && ended.events.disconnected)
        later([disconnected = ended.events.disconnected] { disconnected(std::nullopt); });
}

void BluezRadio::discoverServices(Token link,
                                  std::function<void(std::vector<GattService>, std::optional<BluetoothError>)> done)
{
    // Lists BlueZ's service objects whose Device property names this link's device, numbering each
    // by its path; a service whose UUID does not parse is left out, and Primary counts as true
    // when absent.
    auto list = [link, done](State& d) {
        std::vector<GattService> services;
        {
            std::lock_guard lock(d.mutex);
            auto found = d.links.find(link);
            // The link may have ended between posting and running; done is then never called.
            if (found == d.links.end() || !found->second.connected) return;
            for (const auto& [path, object] : d.gattObjects) {
                const auto& [interface, props] = object;
                if (interface != gattServiceInterface || objectPath(props, QStringLiteral("Device")) != found->second.devicePath)
                    continue;
                auto uuid = BluetoothUUID::fromString(props.value(QStringLiteral("UUID")).toString());
                if (!uuid) continue;
                services.push_back({d.handleFor(found->second, path), *uuid,
                                    props.value(QStringLiteral("Primary"), true).toBool()});
            }
        }
        done(std::move(services), std::nullopt);
    };
    std::lock_guard lock(d->mutex);
    auto found = d->links.find(link);
    // An unknown or unconnected link gets no answer at all.
    if (found == d->links.end() || !found->second.connected) return;
    // BlueZ answers Connect before it has read the peer's GATT table; the
    // objects are there once the device says ServicesResolved.
    auto device = d->devices.find(found->second.devicePath);
    if (device == d->devices.end() || !device->second.properties.value(QStringLiteral("ServicesResolved")).toBool()) {
        // The queued step holds the shared state only weakly, so a radio destroyed before
        // resolution drops it.
        found->second.awaitingServices.push_back([weak = d->weakSelf, list] {
            if (auto d = weak.lock()) list(*d);
        });
        return;
    }
    // Already resolved: the listing still runs from the queue, so done is never called before
    // discoverServices returns.
    d->later(list);
}

void BluezRadio::discoverCharacteristics(
    Token link, quint64 serviceHandle,
    std::function<void(std::vector<GattCharacteristic>, std::optional<BluetoothError>)> done)
{
    {
        std::lock_guard lock(d->mutex);
        auto found = d->links.find(link);
        if (found == d->links.end() || !found->second.connected) return;
        // Service handles are per link, so a handle from another link's discovery is unknown here
        // and gets attributeNotFound from the queue.
        if (!found->second.attributes.count(serviceHandle)) {
            d->later([link, done](State& d) {
                if (d.linkAlive(link))
                    done({}, BluetoothError{BluetoothError::Code::attributeNotFound, QStringLiteral("No such service")});
            });
            return;
        }
    }
    d->later([link, serviceHandle, done](State& d) {
        std::vector<GattCharacteristic> characteristics;
        {
            std::lock_guard lock(d.mutex);
            auto found = d.links.find(link);
            if (found == d.links.end() || !found->second.connected) return;
            // The handle was checked against this link's attributes before this step was posted.
            const QString servicePath = found->second.attributes.at(serviceHandle);
            for (const auto& [path, object] : d.gattObjects) {
                const auto& [interface, props] = object;
                // Characteristics are matched to the service by the Service property naming the
                // service's path.
                if (interface != gattCharacteristicInterface || objectPath(props, QStringLiteral("Service")) != servicePath)
                    continue;
                auto uuid = BluetoothUUID::fromString(props.value(QStringLiteral("UUID")).toString());
                if (!uuid) continue;
                const QStringList flags = demarshal<QStringList>(props.value(QStringLiteral("Flags")));
                characteristics.push_back({d.handleFor(found->second, path), *uuid, propertiesFromFlags(flags)});
            }
        }
        done(std::move(characteristics), std::nullopt);
    });
}

void BluezRadio::readRSSI(Token link, std::function<void(int, std::optional<BluetoothError>)> done)
{
    // BlueZ reports a device's signal only from advertisements heard while
    // discovering; it has no request for a connected link's signal. The
    // closest faithful answer is the signal last heard from that peer.
    std::optional<int> rssi;
    {
        std::lock_guard lock(d->mutex);
        auto found = d->links.find(link);
        if (found == d->links.end() || !found->second.connected) return;
        auto device = d->devices.find(found->second.devicePath);
        // A current RSSI property wins; without it the device's lastRssi is used; with no device
        // entry there is nothing, and the caller gets the error below.
        if (device != d->devices.end() && device->second.properties.contains(QStringLiteral("RSSI")))
            rssi = device->second.properties.value(QStringLiteral("RSSI")).toInt();
        else if (device != d->devices.end())
            rssi = device->second.lastRssi;
    }
    d->later([link, rssi, done](State& d) {
        // A link ended before the step runs gets no answer.
        if (!d.linkAlive(link)) return;
        // The value 127 is returned only alongside the error.
        if (rssi) done(*rssi, std::nullopt);
        else done(127, BluetoothError{BluetoothError::Code::unknown, QStringLiteral("No signal heard from the peer")});
    });
}

void BluezRadio::writeCharacteristic(Token link, quint64 characteristic, const QByteArray& value, bool withResponse,
                                     std::function<void(std::optional<BluetoothError>)> done)
{
    {
        std::lock_guard lock(d->mutex);
        auto found = d->links.find(link);
        if (found == d->links.end() || !found->second.connected) return;
        auto attribute = found->second.attributes.find(characteristic);
        if (attribute != found->second.attributes.end()) {
            const QString path = attribute->second;
            // operator[] makes the queue on first use; there is one queue per characteristic path,
            // so writes to different characteristics do not wait on each other.
            State::WriteQueue& queue = found->second.writes[path];
            queue.waiting.push_back({value, withResponse, std::move(done)});
            // Only a write into an idle queue starts sending; the others wait for the answer chain
            // in sendNextWrite.
            if (!queue.sending) d->sendNextWrite(link, path);
            return;
        }
    }
    // A handle unknown on this link: a write without response is dropped silently, one with
    // response gets attributeNotFound from the queue.
    if (withResponse)
        d->later([link, done](State& d) {
            if (d.linkAlive(link))
                done(BluetoothError{BluetoothError::Code::attributeNotFound, QStringLiteral("No such characteristic")});
        });
}

} // namespace platform::bluetooth::bluez
