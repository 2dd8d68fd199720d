#pragma once
// The local Bluetooth adapter as the managers see it: the seam between the
// phone-style manager objects and whatever carries the packets: the simulated
// radio (sim/SimulatedRadio.h) or BlueZ (bluez/BluezRadio.h).
//
// Thread-safe. Observers run on the thread that caused the change; scan
// reports, link events and GATT completions are delivered on the main queue.
#include "platform/bluetooth/AdvertisementData.h"
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/ManagerState.h"
#include "platform/bluetooth/Service.h"

#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::bluetooth {

// One advertisement heard by a scanner.
struct ScanReport {
    QUuid peer;                 // the advertiser, as this scanner identifies it
    QByteArray advertisingData; // the AD structures exactly as received
    int rssi = 127;             // dBm; 127 means "not available"
};

struct ScanOptions {
    std::vector<BluetoothUUID> services; // only advertisements naming one of these; empty: all
    // Report an advertisement each time it is heard, not once per scan.
    bool allowDuplicates = false;
};

// What becomes of a connection attempt and of the link it makes. Each runs on
// the main queue; none runs after disconnect() was called for the link, except
// `disconnected` for a link that disconnect() ended.
struct LinkEvents {
    std::function<void()> connected;
    std::function<void(const BluetoothError&)> failed;
    // None: this side ended it (disconnect()). An error: the peer ended it,
    // the link was lost, or this adapter left poweredOn (notPoweredOn).
    std::function<void(const std::optional<BluetoothError>&)> disconnected;
};

// A peer's GATT attributes as a client sees them. `handle` names the
// attribute on that link for later requests.
struct GattService {
    quint64 handle = 0;
    BluetoothUUID uuid;
    bool primary = true;
};
struct GattCharacteristic {
    quint64 handle = 0;
    BluetoothUUID uuid;
    CharacteristicProperties properties;
};

class Radio {
public:
    using Token = quint64;

    virtual ~Radio() = default;

    // This adapter's identifier, as peers see it.
    virtual QUuid identifier() const = 0;
    virtual ManagerState state() const = 0;
    virtual Token addStateObserver(std::function<void(ManagerState)> observer) = 0;
    virtual void removeStateObserver(Token token) = 0;

    // Advertiser role. Each peripheral manager owns one advertising set.
    virtual Token createAdvertisingSet() = 0;
    virtual void destroyAdvertisingSet(Token set) = 0;
    // Puts `data` on the air in place of what the set advertised. False when
    // the adapter is not powered on. Powering off ends every advertisement.
    virtual bool startAdvertising(Token set, const AdvertisementData& data) = 0;
    virtual void stopAdvertising(Token set) = 0;
    virtual bool isAdvertising(Token set) const = 0;
    // The services the set's owner publishes in the local GATT database.
    virtual void setPublishedServices(Token set, std::vector<std::shared_ptr<const Service>> services) = 0;

    // Scanner role. No scan when the adapter is not powered on; powering off
    // ends every scan.
    virtual std::optional<Token> startScan(const ScanOptions& options,
                                           std::function<void(const ScanReport&)> onReport) = 0;
    virtual void stopScan(Token scan) = 0;
    virtual bool isScanning(Token scan) const = 0;

    // Central role. Called on the main thread. A link is made to a peer seen
    // in a scan report (ScanReport::peer). None when the adapter is not
    // powered on; otherwise exactly one of connected or failed follows, unless
    // disconnect() comes first.
    virtual std::optional<Token> connect(const QUuid& peer, LinkEvents events) = 0;
    // Ends the link or the attempt; `disconnected` follows (with no error)
    // when it had connected. Unknown or ended links are ignored.
    virtual void disconnect(Token link) = 0;

    // GATT client requests on a connected link, answered on the main queue.
    // A request on a link that is not connected, or whose link ends before
    // the answer, is never answered.
    virtual void discoverServices(
        Token link, std::function<void(std::vector<GattService>, std::optional<BluetoothError>)> done) = 0;
    virtual void discoverCharacteristics(
        Token link, quint64 service,
        std::function<void(std::vector<GattCharacteristic>, std::optional<BluetoothError>)> done) = 0;
    // dBm of the link now.
    virtual void readRSSI(Token link, std::function<void(int, std::optional<BluetoothError>)> done) = 0;
    // `done` is called for a write with response only; a write without
    // response is never answered.
    virtual void writeCharacteristic(Token link, quint64 characteristic, const QByteArray& value, bool withResponse,
                                     std::function<void(std::optional<BluetoothError>)> done) = 0;

    // The adapter this process's managers use unless told otherwise: the one
    // set with setSystemDefault(), else the local radio of sim::Air::shared().
    // On the first call, $NVXMID_SIM_AIR (a socket name) links that air to
    // another process's (sim/AirLink.h).
    static std::shared_ptr<Radio> systemDefault();
    // Made by the program at launch (bluez::selectSystemRadio()), before any
    // manager exists; tests never set it.
    static void setSystemDefault(std::shared_ptr<Radio> radio);
};

} // namespace platform::bluetooth
