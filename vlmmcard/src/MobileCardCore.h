#pragma once
// The card object's insides, kept out of the public header: its fields, the
// payload operations, the advertising cycle and the platform delegate
// callbacks. MobileCard forwards to it. Tests reach it through this header:
//
//     auto card = vlmmcard::MobileCardCore::makeCard(env);  // a private card
//     vlmmcard::MobileCardCore& core = vlmmcard::MobileCardCore::of(*card);
//
// Main thread only (see MobileCard.h); no field is locked. Work timed on
// "BLEQueue" hands its steps back to the main queue (ReaderConnection.cpp).
#include "CryptoDevice.h"
#include "PayloadBuilder.h"
#include "RSSIHelper.h"
#include "vlmmcard/Errors.h"
#include "vlmmcard/MobileCard.h"

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/WeakSelf.h"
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
    // The phone's location service (authorisation, beacons); null: the
    // system's.
    std::shared_ptr<platform::location::LocationService> location;

    // The process's own: the system's radio (the local device of
    // sim::Air::shared() while there is no real adapter backend), the suite,
    // the standard store, the main bundle and the system's location service.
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
    // Tests: ends the shared card; the next sharedInstance() makes a new one
    // from the environment of that moment. No reference to the old one may remain.
    static void resetSharedInstance();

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

    // Background running: the beacon region and the scan for door readers.
    bool startBackgroundRunning();
    void stopBackgroundRunning();
    // Scans for door readers (duplicates reported); throws CardError unless
    // the adapter is powered on.
    bool startScan();

    // Reader connection steps run from the queue or after a delay.
    void discoverCardService();
    void rediscoverCharacteristics(platform::bluetooth::Peripheral& peripheral);
    void giveUpConnection(platform::bluetooth::Peripheral& peripheral);
    void restartScanIfIdle();
    void restartScanIfIdleAndEnabled();

    // PeripheralManagerDelegate
    void peripheralManagerDidUpdateState(platform::bluetooth::PeripheralManager& peripheral) override;
    // CentralManagerDelegate
    void centralManagerDidUpdateState(platform::bluetooth::CentralManager& central) override;
    void centralManagerDidDiscover(platform::bluetooth::CentralManager& central,
                                   const std::shared_ptr<platform::bluetooth::Peripheral>& peripheral,
                                   const platform::bluetooth::AdvertisementData& advertisement, int rssi) override;
    void centralManagerDidConnect(platform::bluetooth::CentralManager& central,
                                  const std::shared_ptr<platform::bluetooth::Peripheral>& peripheral) override;
    void centralManagerDidFailToConnect(platform::bluetooth::CentralManager& central,
                                        const std::shared_ptr<platform::bluetooth::Peripheral>& peripheral,
                                        const std::optional<platform::bluetooth::BluetoothError>& error) override;
    void centralManagerDidDisconnectPeripheral(platform::bluetooth::CentralManager& central,
                                               const std::shared_ptr<platform::bluetooth::Peripheral>& peripheral,
                                               const std::optional<platform::bluetooth::BluetoothError>& error) override;
    // PeripheralDelegate
    void peripheralDidDiscoverServices(platform::bluetooth::Peripheral& peripheral,
                                       const std::optional<platform::bluetooth::BluetoothError>& error) override;
    void peripheralDidDiscoverCharacteristics(platform::bluetooth::Peripheral& peripheral,
                                              platform::bluetooth::Service& service,
                                              const std::optional<platform::bluetooth::BluetoothError>& error) override;
    void peripheralDidReadRSSI(platform::bluetooth::Peripheral& peripheral, int rssi,
                               const std::optional<platform::bluetooth::BluetoothError>& error) override;
    void peripheralDidWriteValue(platform::bluetooth::Peripheral& peripheral,
                                 platform::bluetooth::Characteristic& characteristic,
                                 const std::optional<platform::bluetooth::BluetoothError>& error) override;
    // LocationManagerDelegate
    void locationManagerDidChangeAuthorization(platform::location::LocationManager& manager,
                                               platform::location::AuthorizationStatus status) override;
    void locationManagerDidStartMonitoring(platform::location::LocationManager& manager,
                                           const platform::location::BeaconRegion& region) override;
    void locationManagerDidDetermineState(platform::location::LocationManager& manager,
                                          platform::location::RegionState state,
                                          const platform::location::BeaconRegion& region) override;
    void locationManagerDidRangeBeacons(platform::location::LocationManager& manager,
                                        const std::vector<platform::location::Beacon>& beacons,
                                        const platform::location::BeaconRegion& region) override;
    void locationManagerDidEnterRegion(platform::location::LocationManager& manager,
                                       const platform::location::BeaconRegion& region) override;
    void locationManagerDidExitRegion(platform::location::LocationManager& manager,
                                      const platform::location::BeaconRegion& region) override;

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
    platform::location::BeaconRegion beaconRegion; // identity fixed; its notification flags change
    platform::location::LocationManager locationManager;
    const QByteArray vector; // 16 zero bytes
    bool isFirstPacketSended = false;

private:
    // The CardError of an adapter state other than powered on; none for a
    // state this library does not know.
    static std::optional<CardError::Case> adapterError(platform::bluetooth::ManagerState state);
    // "bg_mode" in the suite; false without a suite.
    bool backgroundModeOn() const;
    void startScanIgnoringErrors();
    // Sets the region's three notification flags and monitors it again.
    void armBeaconRegion();
    void scheduleRediscoveries(platform::bluetooth::Peripheral& peripheral);
    // Gives the reader up after `delay`, unless its link ended meanwhile.
    void giveUpLater(platform::bluetooth::Peripheral& peripheral, platform::dispatch::Duration delay);
    // Whether a report of a link's end (its failure or its disconnect) is
    // about the card's current link.
    bool endsCurrentLink(const std::shared_ptr<platform::bluetooth::Peripheral>& peripheral) const;
    // Runs `restart` after `delay`, unless background running stops meanwhile.
    void restartScanLater(platform::dispatch::Duration delay, void (MobileCardCore::*restart)());

    std::shared_ptr<const platform::Bundle> bundle() const;
    // The blocks' cipher and the card data in decoded form, kept between
    // builds (a cache: the builds stay const).
    mutable PayloadBuilder payloadBuilder_;

    std::shared_ptr<const platform::Bundle> pinnedBundle_;
    // Reader links started so far; a delayed give-up acts only while the
    // count is the one it was armed with.
    quint64 readerLinks_ = 0;
    // Stops of background running so far; a delayed restart acts only while
    // the count is the one it was armed with.
    quint64 backgroundStops_ = 0;
    // Hands out the weak references that queued and delayed steps hold.
    platform::WeakSelf<MobileCardCore> weakSelf_{this};
};

} // namespace vlmmcard
