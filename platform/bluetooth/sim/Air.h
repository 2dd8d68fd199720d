#pragma once
// The simulated air: an in-process model of the radio space shared by every
// simulated device of a process (the phone running the app, door readers,
// ...). It knows which advertisement each device has on the air at each
// instant, keeps a log of them, tells observers when one starts or ends, and
// carries each one to the devices that scan, with the signal strength set for
// that pair of devices.
//
// Thread-safe. Observers run synchronously on the thread that caused the
// event, outside the air's lock; scan reports are posted to the main queue.
// Times come from platform::dispatch::Scheduler::current().
//
// Signals weaker than `sensitivity` are not heard: such advertisements reach
// no scanner and such a pair of devices cannot connect (a link whose signal
// drops below it is lost). Connections are links between two devices (a
// central and a peripheral whose GATT server the central uses); beacons are
// devices that advertise (sim/SimulatedBeacon.h).
#include "platform/bluetooth/AdvertisementData.h"
#include "platform/bluetooth/ManagerState.h"
#include "platform/bluetooth/Radio.h"
#include "platform/foundation/ObserverList.h"

#include <QDateTime>
#include <QUuid>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::bluetooth::sim {

class SimulatedRadio;

class Air : public std::enable_shared_from_this<Air> {
public:
    using Token = quint64;

    // One advertisement as it was on the air, from start to end.
    struct Transmission {
        quint64 serial = 0;
        QUuid device;
        QString deviceName;
        AdvertisementData data; // what the advertiser asked for
        QByteArray payload;     // the octets on the air
        QDateTime start;
        std::optional<QDateTime> end; // none while still on the air
    };
    enum class Event { started, ended };

    static constexpr int defaultSignalStrength = -55; // dBm, a device a step away
    static constexpr int sensitivity = -100;          // dBm; anything weaker is not heard
    static constexpr int outOfRange = -127;           // a signal strength that nothing hears
    // How often an advertisement on the air is heard again by a scan that
    // reports duplicates.
    static constexpr std::chrono::milliseconds advertisingInterval{100};
    static constexpr size_t defaultLogCapacity = 4096;

    static std::shared_ptr<Air> create();
    // The air of this process, made on first use and never released.
    static const std::shared_ptr<Air>& shared();

    ~Air();
    Air(const Air&) = delete;
    Air& operator=(const Air&) = delete;

    // A new device on this air; it stays on it until removeDevice() or as
    // long as the air exists.
    std::shared_ptr<SimulatedRadio> addDevice(const QString& name,
                                              ManagerState initial = ManagerState::poweredOn);
    // Takes a device off the air: it powers off (its advertisements, scans
    // and links end as they do then) and the air forgets it. Nothing when the
    // air has no such device.
    void removeDevice(const QUuid& id);
    // The device this process itself runs on (named "local", powered on),
    // made on first use. Radio::systemDefault() is the local radio of shared().
    std::shared_ptr<SimulatedRadio> localRadio();
    std::vector<std::shared_ptr<SimulatedRadio>> devices() const;

    // Every advertisement started so far, oldest first, at most the last
    // logCapacity() of them.
    std::vector<Transmission> log() const;
    void clearLog();
    size_t logCapacity() const;
    void setLogCapacity(size_t capacity);
    // What is on the air now, and what was at an earlier instant (as far as
    // the log reaches back).
    std::vector<Transmission> onAir() const;
    std::vector<Transmission> onAirAt(const QDateTime& instant) const;

    Token observe(std::function<void(const Transmission&, Event)> observer);
    void removeObserver(Token token);

    // Signal strength between two devices, the same both ways. Setting one
    // below `sensitivity` loses the link between them, if any.
    void setSignalStrength(const QUuid& a, const QUuid& b, int rssi);
    int signalStrength(const QUuid& a, const QUuid& b) const;
    bool inRange(const QUuid& a, const QUuid& b) const { return signalStrength(a, b) >= sensitivity; }
    // Hears every change of a signal strength (a, b, new value).
    Token observeSignal(std::function<void(const QUuid&, const QUuid&, int)> observer);
    void removeSignalObserver(Token token);

    // The links between devices, as they stand.
    struct Link {
        quint64 id = 0;
        QUuid central;
        QUuid peripheral;
        bool connected = false; // false while the attempt is under way
        int writes = 0;         // writes the peripheral has answered on it
    };
    std::vector<Link> links() const;

private:
    friend class SimulatedRadio;
    Air() = default;

    using Notification = std::pair<Transmission, Event>;
    // Called with mutex_ held. `payload` defaults to data.encode().
    Transmission beginLocked(SimulatedRadio& device, const AdvertisementData& data, std::vector<Notification>& out,
                             const std::optional<QByteArray>& payload = std::nullopt);
    void endLocked(quint64 serial, std::vector<Notification>& out);
    // Called without the lock.
    void notify(const std::vector<Notification>& notifications);

    struct LinkState {
        Link info;
        LinkEvents events;
    };
    // Air lock held. The devices by identifier; null when unknown.
    std::shared_ptr<SimulatedRadio> deviceLocked(const QUuid& id) const;
    // Air lock held. Removes the link and posts what each end hears: the
    // central `reason` (none: it asked for it), the peripheral's server a
    // disconnection. Nothing when the link is gone.
    void endLinkLocked(quint64 link, const std::optional<BluetoothError>& reason);
    // Air lock held. Ends every link of `device`; a link where it is the
    // central ends with `asCentral`, one where it is the peripheral with
    // `asPeripheral`.
    void endLinksOfLocked(const QUuid& device, const BluetoothError& asCentral, const BluetoothError& asPeripheral);

    // Shared with the devices, which may outlive the air.
    std::shared_ptr<std::recursive_mutex> mutex_ = std::make_shared<std::recursive_mutex>();
    std::vector<std::shared_ptr<SimulatedRadio>> devices_;
    size_t devicesMade_ = 0; // names the next device's identifier; never reused
    std::shared_ptr<SimulatedRadio> local_;
    std::deque<Transmission> log_;
    std::map<quint64, Transmission> live_; // on the air now, by serial
    size_t logCapacity_ = defaultLogCapacity;
    using Observers = platform::ObserverList<const Transmission&, Event>;
    Observers observers_;
    std::map<std::pair<QUuid, QUuid>, int> signal_;
    platform::ObserverList<const QUuid&, const QUuid&, int> signalObservers_;
    std::map<quint64, LinkState> links_;
    quint64 nextSerial_ = 1;
    quint64 nextLink_ = 1;
};

} // namespace platform::bluetooth::sim
