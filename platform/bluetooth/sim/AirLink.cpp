/*
 * Carries advertisements between the simulated airs of several processes over local sockets. The
 * air's observer feeds onLocalEvent, which frames each start or end of a local transmission and
 * writes it to every peer. readFrames cuts each peer's incoming bytes into length-prefixed bodies,
 * decodes them with AirLinkFrame::decode and passes them to handleFrame, which turns remote
 * devices into local mirror devices and remote advertisements into advertising sets on them.
 * mirrorIds_ is shared by both directions, so what a mirror puts on the air is never written back
 * to any peer. removePeer undoes everything a peer put on the air, and every refusal or protocol
 * fault ends there.
 */
#include "platform/bluetooth/sim/AirLink.h"

#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QThread>
#include <QtEndian>

#include <algorithm>

namespace platform::bluetooth::sim {

// One connected peer and the devices and advertising sets that mirror its air.
struct AirLinkPeer {
    QLocalSocket* socket = nullptr;
    QString joined; // the name this link joined it at; empty when it joined this link
    QByteArray buffer;
    std::map<QUuid, std::shared_ptr<SimulatedRadio>> devices;                  // by remote device
    // Each entry keeps the mirror device together with the set token made on it, so an 'E' frame
    // or the peer leaving can destroy exactly that set.
    std::map<quint64, std::pair<std::shared_ptr<SimulatedRadio>, Radio::Token>> sets; // by remote serial
};

namespace {

// Field widths in octets, used by both encode and decode so the two stay in step.
constexpr int serialSize = 8;
constexpr int uuidSize = 16;

// Prefixes the body with its size as a 2-octet big-endian number: a 9-octet 'E' body goes out as
// 00 09 followed by the body. The largest 'S' body is 1 + 8 + 16 + 1 + 255 + 1 + 255 = 537 octets,
// well inside 16 bits.
QByteArray frame(const QByteArray& body)
{
    char length[2];
    qToBigEndian(static_cast<quint16>(body.size()), length);
    return QByteArray(length, 2) + body;
}

// The frame for a transmission, or nothing when its name or payload is too
// long for the format (the simulated air never makes such).
std::optional<QByteArray> encodeEvent(const Air::Transmission& t, Air::Event event)
{
    AirLinkFrame f;
    // An 'E' frame carries only the serial, because the receiving end finds the set to destroy by
    // serial alone.
    f.kind = event == Air::Event::ended ? AirLinkFrame::Kind::ended : AirLinkFrame::Kind::started;
    f.serial = t.serial;
    if (f.kind == AirLinkFrame::Kind::started) {
        f.device = t.device;
        f.name = t.deviceName;
        f.payload = t.payload;
    }
    const auto body = f.encode();
    if (!body) return std::nullopt;
    return frame(*body);
}

} // namespace

std::optional<AirLinkFrame> AirLinkFrame::decode(const QByteArray& body)
{
    AirLinkFrame f;
    // A refusal must be exactly the single 'R' octet; anything longer falls through and fails the
    // kind checks below.
    if (body == QByteArray(1, char(Kind::refused))) {
        f.kind = Kind::refused;
        return f;
    }
    if (body.size() < 1 + serialSize) return std::nullopt;
    // The serial is read before the kind is checked, but it is only returned for 'E' or 'S'.
    f.serial = qFromBigEndian<quint64>(body.constData() + 1);
    // f.kind keeps its default, ended, so nothing needs setting here; an 'E' body with anything
    // after the serial is malformed.
    if (body[0] == char(Kind::ended)) {
        if (body.size() != 1 + serialSize) return std::nullopt;
        return f;
    }
    if (body[0] != char(Kind::started)) return std::nullopt;
    f.kind = Kind::started;
    qsizetype at = 1 + serialSize;
    // Needs the UUID and the name-length octet. With 3 name octets, the next check asks for at + 3
    // + 1, so the payload-length octet is present too.
    if (body.size() < at + uuidSize + 1) return std::nullopt;
    f.device = QUuid::fromRfc4122(QByteArrayView(body).sliced(at, uuidSize));
    at += uuidSize;
    const int nameLength = static_cast<quint8>(body[at++]);
    if (body.size() < at + nameLength + 1) return std::nullopt;
    // Strict: a name that is not UTF-8 would come back from QString with
    // replacement characters, longer than the format allows.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    f.name = utf8.decode(QByteArrayView(body).sliced(at, nameLength));
    if (utf8.hasError()) return std::nullopt;
    at += nameLength;
    const int payloadLength = static_cast<quint8>(body[at++]);
    // Exact equality, so trailing octets after the payload make the frame malformed.
    if (body.size() != at + payloadLength) return std::nullopt;
    f.payload = body.mid(at, payloadLength);
    // A payload that AdvertisementData cannot decode makes the whole frame malformed, and so drops
    // the peer.
    if (!AdvertisementData::decode(f.payload)) return std::nullopt;
    return f;
}

// Writes the layout decode reads; fields that a kind does not use are not written at all.
std::optional<QByteArray> AirLinkFrame::encode() const
{
    QByteArray body(1, char(kind));
    if (kind == Kind::refused) return body;
    char serialBytes[serialSize];
    qToBigEndian(serial, serialBytes);
    if (kind == Kind::ended) {
        body.append(serialBytes, serialSize);
        return body;
    }
    const QByteArray nameBytes = name.toUtf8();
    // Both lengths must fit their one-octet length fields; nothing past the kind octet has been
    // written when this fails.
    if (nameBytes.size() > 255 || payload.size() > 255) return std::nullopt;
    body.append(serialBytes, serialSize);
    body.append(device.toRfc4122());
    body.append(static_cast<char>(nameBytes.size()));
    body.append(nameBytes);
    body.append(static_cast<char>(payload.size()));
    body.append(payload);
    return body;
}

AirLink::AirLink(std::shared_ptr<Air> air, QObject* parent)
    : QObject(parent), air_(std::move(air))
{
    // The observer captures a weak handle rather than this, so an event posted to the main queue
    // and delivered after the link is destroyed does nothing. deliver copies the transmission
    // because the event may outlive the call.
    observer_ = air_->observe([weak = weakSelf_.get()](const Air::Transmission& t, Air::Event event) {
        // Runs on whichever thread changed the air; the link is used on the main one.
        auto deliver = [weak, t, event] {
            if (AirLink* self = weak.get()) self->onLocalEvent(t, event);
        };
        auto* app = QCoreApplication::instance();
        // Events raised on the main thread are handled at once; others go through the main queue,
        // since the link and its sockets are used only there.
        if (app && QThread::currentThread() == app->thread())
            deliver();
        else
            platform::dispatch::DispatchQueue::main().async(deliver);
    });
}

AirLink::~AirLink()
{
    // Invalidated first, so deliveries still queued find no link; the loop takes the first peer
    // each time because removePeer erases it, and each removal also takes that peer's mirror
    // devices off the air.
    weakSelf_.invalidate();
    air_->removeObserver(observer_);
    while (!peers_.empty()) removePeer(peers_.begin()->first);
}

bool AirLink::listen(const QString& name, QString* error)
{
    // The server is made once; a later call reuses it for the new name.
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &AirLink::acceptPeers);
    }
    QLocalServer::removeServer(name);
    if (server_->listen(name)) return true;
    if (error) *error = server_->errorString();
    return false;
}

QString AirLink::serverPath() const { return server_ && server_->isListening() ? server_->fullServerName() : QString(); }

void AirLink::connectTo(const QString& name)
{
    auto* socket = new QLocalSocket(this);
    // addPeer runs only once connected and gets the name, and that non-empty name marks this end
    // as the one that joined.
    connect(socket, &QLocalSocket::connected, this, [this, socket, name] {
        platform::log(QStringLiteral("AirLink: joined the simulated air at %1").arg(name));
        addPeer(socket, name);
    });
    connect(socket, &QLocalSocket::errorOccurred, this, [socket, name] {
        // Cleanup of a connected socket is left to the disconnected handler that addPeer installs.
        if (socket->state() == QLocalSocket::ConnectedState) return; // a drop: disconnected() follows
        platform::log(QStringLiteral("AirLink: cannot join the simulated air at %1: %2").arg(name, socket->errorString()));
        socket->deleteLater();
    });
    socket->connectToServer(name);
}

int AirLink::peerCount() const { return static_cast<int>(peers_.size()); }

std::vector<std::shared_ptr<SimulatedRadio>> AirLink::mirrorDevices() const
{
    std::vector<std::shared_ptr<SimulatedRadio>> out;
    // Walks the air's devices and keeps the mirrors, so the result follows the air's order and
    // holds only mirrors still on it.
    for (const auto& device : air_->devices())
        if (mirrorIds_.count(device->identifier())) out.push_back(device);
    return out;
}

AirLink* AirLink::joinFromEnvironment(const std::shared_ptr<Air>& air)
{
    const QString name = qEnvironmentVariable("NVXMID_SIM_AIR");
    auto* app = QCoreApplication::instance();
    if (name.isEmpty() || !app) return nullptr;
    // Never released: the process's air lives until exit too.
    auto* link = new AirLink(air);
    // The link must live on the application thread, where its sockets are used; connectTo is
    // queued so it runs there, on the event loop.
    if (link->thread() != app->thread()) link->moveToThread(app->thread());
    QMetaObject::invokeMethod(link, [link, name] { link->connectTo(name); }, Qt::QueuedConnection);
    return link;
}

void AirLink::acceptPeers()
{
    // Drains every pending connection at once.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Only peers that joined this end use a slot; links this end opened elsewhere do not
        // count.
        if (acceptedPeers() < maxPeers) {
            addPeer(socket);
            continue;
        }
        // Said once: a process that opens links in a loop must not flood the log.
        if (refusedWhileFull_++ == 0)
            platform::log(QStringLiteral("AirLink: refusing a peer: the link holds %1 peers, as many as it takes")
                              .arg(maxPeers));
        AirLinkFrame refusal;
        refusal.kind = AirLinkFrame::Kind::refused;
        // encode always has a value for a refusal, since it returns right after the kind octet.
        socket->write(frame(*refusal.encode()));
        // Closes once the refusal is written; the socket and its file go then.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
        // When the close already finished, no disconnected signal is left to come, so deletion is
        // asked for here.
        if (socket->state() == QLocalSocket::UnconnectedState) socket->deleteLater();
    }
}

size_t AirLink::acceptedPeers() const
{
    // With two peers that joined here and one link this end joined elsewhere, the count is 2.
    return static_cast<size_t>(
        std::count_if(peers_.begin(), peers_.end(), [](const auto& entry) { return entry.second->joined.isEmpty(); }));
}

void AirLink::addPeer(QLocalSocket* socket, const QString& joined)
{
    auto peer = std::make_unique<AirLinkPeer>();
    peer->socket = socket;
    peer->joined = joined;
    // The reference stays valid after the move into the map, because the unique_ptr keeps the same
    // object.
    AirLinkPeer& ref = *peer;
    peers_.emplace(socket, std::move(peer));
    // Both handlers look the socket up again, since the peer may have been removed by the time
    // they run.
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (auto it = peers_.find(socket); it != peers_.end()) readFrames(*it->second);
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        // What came before the end is read first: a refusal, say.
        if (auto it = peers_.find(socket); it != peers_.end() && socket->bytesAvailable() > 0) readFrames(*it->second);
        removePeer(socket);
    });
    // A new peer hears what is on the air already.
    for (const Air::Transmission& t : air_->onAir()) {
        // Mirrors are skipped so that one peer's advertisements are not relayed to another.
        if (mirrorIds_.count(t.device)) continue;
        if (auto bytes = encodeEvent(t, Air::Event::started)) socket->write(*bytes);
    }
    emit peersChanged();
    // readyRead fires only for new data, so bytes already buffered before the connection was made
    // are read now.
    if (socket->bytesAvailable() > 0) readFrames(ref);
}

void AirLink::removePeer(QLocalSocket* socket)
{
    auto it = peers_.find(socket);
    if (it == peers_.end()) return;
    std::unique_ptr<AirLinkPeer> peer = std::move(it->second);
    // The peer leaves peers_ before its sets and devices are torn down, so events raised by that
    // teardown are not written to its own socket.
    peers_.erase(it);
    // The refused count is reported only when a peer that joined here leaves, since only those
    // hold slots.
    if (peer->joined.isEmpty() && refusedWhileFull_ > 0) {
        platform::log(QStringLiteral("AirLink: a peer left, so the link takes peers again; "
                                     "%1 were refused while it was full")
                          .arg(refusedWhileFull_));
        refusedWhileFull_ = 0;
    }
    // The peer's advertisements leave the air with it, and so do the devices
    // that mirrored its own: a peer that comes back gets new ones.
    for (auto& [serial, set] : peer->sets) set.first->destroyAdvertisingSet(set.second);
    for (const auto& [remote, mirror] : peer->devices) {
        mirrorIds_.erase(mirror->identifier());
        air_->removeDevice(mirror->identifier());
    }
    // Dropping this link's connections first keeps abort's disconnected signal from calling
    // removePeer again; the socket is deleted later because this may run inside one of its own
    // signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit peersChanged();
}

void AirLink::readFrames(AirLinkPeer& peer)
{
    QLocalSocket* socket = peer.socket;
    peer.buffer += socket->readAll();
    // Handles every complete frame in the buffer; a partial one stays for the next read. A buffer
    // of 00 09 plus a 9-octet 'E' body consumes all 11 octets.
    while (peer.buffer.size() >= 2) {
        const quint16 length = qFromBigEndian<quint16>(peer.buffer.constData());
        if (peer.buffer.size() < 2 + length) return;
        const auto f = AirLinkFrame::decode(peer.buffer.mid(2, length));
        peer.buffer.remove(0, 2 + length);
        // A refusal counts only from a link this end joined; from a peer that joined here it goes
        // to handleFrame, which reports it as a fault.
        if (f && f->kind == AirLinkFrame::Kind::refused && !peer.joined.isEmpty()) {
            platform::log(QStringLiteral("AirLink: the simulated air at %1 refused this process: "
                                         "it holds as many peers as it takes")
                              .arg(peer.joined));
            removePeer(socket); // `peer` is gone now
            return;
        }
        const QString wrong = f ? handleFrame(peer, *f) : QStringLiteral("sent a malformed frame");
        if (!wrong.isEmpty()) {
            platform::log(QStringLiteral("AirLink: a peer %1; dropping it").arg(wrong));
            removePeer(socket); // `peer` is gone now
            return;
        }
    }
}

QString AirLink::handleFrame(AirLinkPeer& peer, const AirLinkFrame& f)
{
    if (f.kind == AirLinkFrame::Kind::refused) return QStringLiteral("sent a refusal, though it joined this link");
    if (f.kind == AirLinkFrame::Kind::ended) {
        auto it = peer.sets.find(f.serial);
        // An end whose start this link never saw is ignored, not treated as a fault.
        if (it == peer.sets.end()) return {}; // started before this link joined
        it->second.first->destroyAdvertisingSet(it->second.second);
        peer.sets.erase(it);
        return {};
    }
    // Only a device not yet mirrored counts against the limit.
    if (!peer.devices.count(f.device) && peer.devices.size() >= maxDevicesPerPeer)
        return QStringLiteral("put more than %1 devices on the air").arg(maxDevicesPerPeer);
    // A repeated start with a known serial replaces its set and never counts against the limit:
    // with 8 sets, a new serial drops the peer, a known one does not.
    if (auto old = peer.sets.find(f.serial); old != peer.sets.end()) {
        old->second.first->destroyAdvertisingSet(old->second.second);
        peer.sets.erase(old);
    } else if (peer.sets.size() >= maxSetsPerPeer) {
        return QStringLiteral("put more than %1 advertisements on the air").arg(maxSetsPerPeer);
    }
    // The mirror is made on a device's first start, named by that frame; names in later frames are
    // not applied.
    auto& mirror = peer.devices[f.device];
    if (!mirror) {
        mirror = air_->addDevice(f.name);
        mirrorIds_.insert(mirror->identifier());
    }
    const Radio::Token set = mirror->createAdvertisingSet();
    // On failure no entry is recorded, so a later 'E' for this serial is ignored; the mirror
    // device stays.
    if (!mirror->startAdvertisingOctets(set, f.payload)) {
        mirror->destroyAdvertisingSet(set); // the mirror's adapter is off: nothing goes on the air
        return {};
    }
    peer.sets.emplace(f.serial, std::pair(mirror, set));
    return {};
}

void AirLink::onLocalEvent(const Air::Transmission& transmission, Air::Event event)
{
    // Mirrored transmissions are not sent on, so nothing echoes back to the peer it came from.
    if (mirrorIds_.count(transmission.device)) return;
    const auto bytes = encodeEvent(transmission, event);
    if (!bytes) return;
    for (const auto& [socket, peer] : peers_) socket->write(*bytes);
}

} // namespace platform::bluetooth::sim
