#pragma once
// The local Bluetooth adapter as the managers see it: the seam between the
// phone-style manager objects and whatever carries the packets. The only
// backend for now is the simulated radio (sim/SimulatedRadio.h); a BlueZ one
// would implement the same interface.
//
// Thread-safe. Observers run on the thread that caused the change; scan
// reports are delivered on the main queue.
#include "platform/bluetooth/AdvertisementData.h"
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
    bool allowDuplicates = false;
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

    // The adapter this process's managers use unless told otherwise: with no
    // real backend built in, the local radio of sim::Air::shared(). On the
    // first call, $NVXMID_SIM_AIR (a socket name) links that air to another
    // process's (sim/AirLink.h).
    static std::shared_ptr<Radio> systemDefault();
};

} // namespace platform::bluetooth
