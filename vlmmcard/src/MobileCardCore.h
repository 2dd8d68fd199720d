#pragma once
// The card object's insides, kept out of the public header: its fields, the
// payload operations, the advertising cycle and the platform delegate
// callbacks. MobileCard forwards to it. Tests reach it through this header:
//
//     auto card = vlmmcard::MobileCardCore::makeCard(env);  // a private card
//     vlmmcard::MobileCardCore& core = vlmmcard::MobileCardCore::of(*card);
//
// Main thread only (see MobileCard.h); no field is locked.
#include "CryptoDevice.h"
#include "RSSIHelper.h"
#include "vlmmcard/MobileCard.h"

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/LocationManager.h"

#include <map>
#include <memory>
#include <optional>

namespace vlmmcard {

struct MobileCard::Environment {
    // The phone's Bluetooth adapter.
    std::shared_ptr<platform::bluetooth::Radio> radio;
    // The library's suite "volmera.mcardsdk.repo"; null when the platform
    // refused to open it.
    std::shared_ptr<platform::UserDefaults> suite;
    // The standard store (the readers' signal history).
    platform::UserDefaults* standardDefaults = nullptr;
    // The host app's bundle; null: the main bundle, looked up at each read.
    std::shared_ptr<const platform::Bundle> bundle;

    // The process's own: the system's radio (the local device of
    // sim::Air::shared() while there is no real adapter backend), the suite,
    // the standard store and the main bundle.
    static Environment standard();
};

class MobileCardCore : public platform::bluetooth::PeripheralManagerDelegate,
                       public platform::bluetooth::CentralManagerDelegate,
                       public platform::bluetooth::PeripheralDelegate,
                       public platform::location::LocationManagerDelegate {
public:
    // A private card with its own environment (tests, benchmarks).
    static std::unique_ptr<MobileCard> makeCard(MobileCard::Environment environment);
    static MobileCardCore& of(MobileCard& card) { return *card.core_; }

    explicit MobileCardCore(MobileCard::Environment environment);
    ~MobileCardCore() override;
    MobileCardCore(const MobileCardCore&) = delete;
    MobileCardCore& operator=(const MobileCardCore&) = delete;

    // The two blocks of one build.
    struct PayloadBlocks {
        QByteArray mivoOne;
        QByteArray mivoTwo;
    };

    // A Proximity from its raw value; none for any other integer.
    static std::optional<MobileCard::Proximity> proximityFromRaw(qint64 raw);

    MobileCard::Proximity proximityLevel() const;
    void setProximityLevel(MobileCard::Proximity level);
    bool isAdvertising() const;
    bool setData(const std::optional<QString>& uid, const std::optional<QString>& mid,
                 const std::optional<QString>& key);
    bool startAdvertising();
    void stopAdvertising();

    // Payload: block 1 is the uid bytes and the time bytes in the clear,
    // block 2 the mid bytes and the time bytes encrypted under a key chained
    // from the per-card key and the time. One clock reading per build.
    std::optional<PayloadBlocks> makePayloadBlocks() const;
    void refreshPayload();
    void refreshConnectPayload();
    // The advertising timer's tick.
    void sendAdvertisingPacket();

    // PeripheralManagerDelegate
    void peripheralManagerDidUpdateState(platform::bluetooth::PeripheralManager& peripheral) override;
    // CentralManagerDelegate
    void centralManagerDidUpdateState(platform::bluetooth::CentralManager& central) override;

    // Fields, in their declaration order.
    std::optional<QString> _uid;  // 16 upper-case hexadecimal digits
    std::optional<QString> _mid;  // 16 hexadecimal digits, case kept
    std::optional<QString> _mkey; // 32 lower-case hexadecimal digits, or "" when it did not derive
    std::shared_ptr<platform::dispatch::Timer> mTimer;
    platform::dispatch::DispatchQueue queue;
    const std::shared_ptr<platform::UserDefaults> ud;
    bool doScan = false;
    CTutil& util;
    const platform::bluetooth::BluetoothUUID serviceUUID;
    const platform::bluetooth::BluetoothUUID character1UUID;
    const platform::bluetooth::BluetoothUUID character2UUID;
    std::map<QString, QByteArray> bleUUIDData;
    platform::bluetooth::BluetoothUUID mivoOneUUID; // empty until the first build
    platform::bluetooth::BluetoothUUID mivoTwoUUID;
    platform::bluetooth::CentralManager centralManager;
    std::shared_ptr<platform::bluetooth::Peripheral> discoveredPeripheral;
    std::shared_ptr<platform::bluetooth::Service> discoverService;
    CryptoDevice crypto;
    qint64 sendCount = 0;
    bool connectCheckFlag = false;
    RSSIHelper rssiHelper;
    QString currentDevice;
    qint64 currentRssi = 0;
    bool writeCk1 = false;
    bool writeCk2 = false;
    platform::bluetooth::PeripheralManager peripheralManager;
    platform::dispatch::DispatchQueue bleQueue;
    const platform::location::BeaconRegion beaconRegion;
    platform::location::LocationManager locationManager;
    const QByteArray vector; // 16 zero bytes
    bool isFirstPacketSended = false;

private:
    std::shared_ptr<const platform::Bundle> bundle() const;
    QByteArray timeBytes() const;
    static QByteArray timeBlock(const QByteArray& time);
    QByteArray secondBlock(const QByteArray& key, const QByteArray& time, const QByteArray& mid) const;

    std::shared_ptr<const platform::Bundle> pinnedBundle_;
};

} // namespace vlmmcard
