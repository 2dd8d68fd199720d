#pragma once
// Joins simulated airs of different processes over a local socket, so that a
// simulated door reader in one process hears the card that an app in
// another process advertises. Each end sends the advertisements of its own
// air's devices (each start, with the octets on the air, and each end) and
// mirrors what the other end sends: every remote device becomes a device of
// the local air, named like the remote one, that puts the same octets on the
// air. Only advertisements cross; scans, GATT, adapter states and signal
// strengths stay on their own air. Mirrored advertisements are not sent on,
// so a listening end with several peers does not relay between them.
//
//   // the reader's process
//   AirLink link(Air::shared());
//   link.listen("nvx-air-demo");
//   // the app's process: Radio::systemDefault() joins $NVXMID_SIM_AIR
//   NVXMID_SIM_AIR=nvx-air-demo NVXMID
//
// Frames on the socket: a 2-octet big-endian length, then 'S', the 8-octet
// serial, the device's 16-octet UUID, a 1-octet name length and the UTF-8
// name, a 1-octet payload length and the payload; or 'E' and the serial; or
// 'R' alone, which a listening end sends a peer it refuses before it closes
// the link. A malformed frame drops that peer, and so does one that puts more
// on the air than a peer may hold.
//
// Main thread: the link and its sockets live there. The air's observer may
// fire on any thread; such events are carried over through the main queue.
#include "platform/bluetooth/sim/Air.h"
#include "platform/foundation/WeakSelf.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <map>
#include <optional>
#include <memory>
#include <set>

class QLocalServer;
class QLocalSocket;

namespace platform::bluetooth::sim {

class SimulatedRadio;
struct AirLinkPeer;

// The body of one frame (without its length), as described above.
struct AirLinkFrame {
    enum class Kind : char {
        started = 'S', // an advertisement starts
        ended = 'E',   // it ends
        refused = 'R', // the listening end takes no more peers (nothing else in the frame)
    };
    Kind kind = Kind::ended;
    quint64 serial = 0;   // 'S' and 'E'
    QUuid device;         // 'S' only
    QString name;         // 'S' only, at most 255 octets of well-formed UTF-8
    QByteArray payload;   // 'S' only, advertising data that decodes, at most 255 octets

    // No value when the body is malformed.
    static std::optional<AirLinkFrame> decode(const QByteArray& body);
    // No value when the name or the payload is too long for the format.
    std::optional<QByteArray> encode() const;
};

class AirLink : public QObject {
    Q_OBJECT
public:
    explicit AirLink(std::shared_ptr<Air> air, QObject* parent = nullptr);
    ~AirLink() override;
    AirLink(const AirLink&) = delete;
    AirLink& operator=(const AirLink&) = delete;

    // Accepts peers on the local socket `name` (a bare name lands in the
    // temporary folder, a path is used as it is; a stale socket of that name
    // is replaced). Only processes of the same user may connect. False, and
    // `error` says why, when it cannot listen.
    bool listen(const QString& name, QString* error = nullptr);
    // Where a listening link listens (the socket's full path); empty otherwise.
    QString serverPath() const;

    // Joins the link listening at `name`. Connecting finishes on the event
    // loop; a failure or a refusal is logged and leaves the link without
    // that peer.
    void connectTo(const QString& name);

    // Peers that may join a listening link at a time (the demo's app is one).
    // One more is refused: it is sent the refusal and its link is closed. The
    // first refusal is logged, the ones after it are counted until a peer
    // leaves and frees its slot, and the count is logged then.
    static constexpr size_t maxPeers = 4;

    // What one peer may put on this air at a time: devices, and advertising
    // sets over all its devices (an app's card needs one device with one set,
    // a sandbox process a few readers). A peer that goes beyond is dropped,
    // as for a malformed frame.
    static constexpr size_t maxDevicesPerPeer = 8;
    static constexpr size_t maxSetsPerPeer = 8;

    // Peers joined to this link, both ways.
    int peerCount() const;
    // The local devices that mirror remote ones.
    std::vector<std::shared_ptr<SimulatedRadio>> mirrorDevices() const;

    // When $NVXMID_SIM_AIR names a socket and the Qt application exists: a
    // new link of `air`, connecting to that socket, kept for the life of the
    // process (Radio::systemDefault() makes the one of the shared air). None
    // otherwise.
    static AirLink* joinFromEnvironment(const std::shared_ptr<Air>& air);

signals:
    // A peer joined or left.
    void peersChanged();

private:
    // `joined`: the name of the link this one joined at the peer; empty for
    // a peer that joined this one.
    void addPeer(QLocalSocket* socket, const QString& joined = {});
    void removePeer(QLocalSocket* socket);
    void acceptPeers();
    size_t acceptedPeers() const;
    void readFrames(AirLinkPeer& peer);
    // Empty when the frame was taken; else what the peer did wrong.
    QString handleFrame(AirLinkPeer& peer, const AirLinkFrame& f);
    void onLocalEvent(const Air::Transmission& transmission, Air::Event event);

    std::shared_ptr<Air> air_;
    QLocalServer* server_ = nullptr;
    std::map<QLocalSocket*, std::unique_ptr<AirLinkPeer>> peers_;
    std::set<QUuid> mirrorIds_;
    size_t refusedWhileFull_ = 0; // peers refused since the link became full
    Air::Token observer_ = 0;
    platform::WeakSelf<AirLink> weakSelf_{this};
};

} // namespace platform::bluetooth::sim
