// The card object's central role: it follows the adapter state, connects to
// the first door reader whose signal passes the reader's learned threshold,
// writes the two card blocks into the reader's two write characteristics in
// repeated write pairs, and after the link ends teaches the reader's
// threshold a new value when it ended early, then scans again.
//
// Callbacks and the delayed give-up and restart steps run on the main queue.
// The characteristic rediscoveries are timed on the concurrent "BLEQueue"
// and hand the step itself back to the main queue, where the card's fields
// and the platform's peripheral objects live: nothing of the card is read on
// another thread, so the flags need no lock.
#include "MobileCardCore.h"

namespace vlmmcard {

using platform::bluetooth::AdvertisementData;
using platform::bluetooth::BluetoothError;
using platform::bluetooth::CentralManager;
using platform::bluetooth::Characteristic;
using platform::bluetooth::CharacteristicProperty;
using platform::bluetooth::ManagerState;
using platform::bluetooth::Peripheral;
using platform::bluetooth::Service;
using platform::dispatch::DispatchQueue;
using namespace std::chrono_literals;

namespace {

constexpr auto kGiveUpDelay = 50ms;
constexpr auto kGiveUpDelayWithoutCharacteristics = 1s;
constexpr auto kRediscoveryDelay = 20ms;
constexpr auto kRestartAfterFailureDelay = 1s;
constexpr auto kRestartAfterDisconnectDelay = 3s;

// The platform's value for "no signal strength available".
constexpr int kNoSignalStrength = 127;
// A reader that ended the link after at most this many pairs did not get
// what it needed at that distance: the card learns a new threshold for it
// from the last reading.
constexpr qint64 kLearnUpToPairs = 3;
constexpr qint64 kLearnOffset = 25;

const QString kBlock1Key = QStringLiteral("mivo1");
const QString kBlock2Key = QStringLiteral("mivo2");

} // namespace

void MobileCardCore::centralManagerDidUpdateState(CentralManager& central)
{
    if (central.state() != ManagerState::poweredOn) return;
    if (backgroundModeOn()) {
        startScanIgnoringErrors();
        return;
    }
    doScan = false;
    if (discoveredPeripheral) centralManager.cancelPeripheralConnection(discoveredPeripheral);
    centralManager.stopScan();
}

void MobileCardCore::centralManagerDidDiscover(CentralManager&, const std::shared_ptr<Peripheral>& peripheral,
                                               const AdvertisementData&, int rssi)
{
    const qint64 threshold = rssiHelper.threshold(peripheral->identifierString());
    const qint64 limit = -(threshold + static_cast<qint64>(proximityLevel()));
    if (rssi == kNoSignalStrength || rssi < limit) return;
    // One reader link at a time: while the accepted reader's link is being
    // set up, written or closed, another reader waits for a later report;
    // replacing it here would leave its link with no one to end it.
    if (discoveredPeripheral && discoveredPeripheral != peripheral
        && discoveredPeripheral->state() != Peripheral::State::disconnected)
        return;

    // A reader met again on its live link keeps that link; any other
    // acceptance starts a new one, which the give-ups of older links must
    // not reach.
    if (peripheral->state() == Peripheral::State::disconnected) ++readerLinks_;
    discoveredPeripheral = peripheral;
    peripheral->setDelegate(this);
    centralManager.stopScan();
    sendCount = 0;
    connectCheckFlag = true;
    centralManager.connect(peripheral);
}

void MobileCardCore::centralManagerDidConnect(CentralManager&, const std::shared_ptr<Peripheral>&)
{
    // Fresh blocks for this connection, built on the queue the advertising
    // cycle builds on, so the two builds never overlap.
    queue.sync([this] { refreshConnectPayload(); });
    queue.sync([this] { discoverCardService(); });
}

void MobileCardCore::discoverCardService()
{
    if (discoveredPeripheral) discoveredPeripheral->discoverServices(std::vector{serviceUUID});
}

void MobileCardCore::peripheralDidDiscoverServices(Peripheral& peripheral, const std::optional<BluetoothError>&)
{
    const auto& services = peripheral.services();
    if (!services) return;
    bool found = false;
    for (const auto& service : *services) {
        if (service->uuid() != serviceUUID) continue;
        discoverService = service;
        found = true;
        peripheral.readRSSI();
    }
    if (!found) giveUpLater(peripheral, kGiveUpDelay);
}

void MobileCardCore::peripheralDidDiscoverCharacteristics(Peripheral& peripheral, Service& service,
                                                          const std::optional<BluetoothError>&)
{
    const auto& characteristics = service.characteristics();
    if (!characteristics) return;

    const auto block1 = bleUUIDData.find(kBlock1Key);
    const auto block2 = bleUUIDData.find(kBlock2Key);
    const bool haveBoth = block1 != bleUUIDData.end() && block2 != bleUUIDData.end();
    if (haveBoth && block1->second.size() != 16 && block2->second.size() != 16) {
        // No card data: nothing worth writing.
        giveUpConnection(peripheral);
        return;
    }

    if (characteristics->empty()) {
        giveUpLater(peripheral, kGiveUpDelayWithoutCharacteristics);
        return;
    }
    // A reader that cannot take both blocks is let go like one without the
    // service, so its link ends and the scan resumes.
    if (characteristics->size() == 1) {
        giveUpLater(peripheral, kGiveUpDelay);
        return;
    }

    std::shared_ptr<Characteristic> c1;
    std::shared_ptr<Characteristic> c2;
    for (const auto& characteristic : *characteristics) {
        if (!characteristic->properties().testFlag(CharacteristicProperty::write)) continue;
        if (characteristic->uuid() == character1UUID) c1 = characteristic;
        if (characteristic->uuid() == character2UUID) c2 = characteristic;
    }
    if (c1 && c2) {
        // Both values are stored before the services are asked for; should
        // one be missing all the same, the pair is not written.
        if (!haveBoth) return;
        peripheral.writeValue(block1->second, c1, Peripheral::WriteType::withResponse);
        peripheral.writeValue(block2->second, c2, Peripheral::WriteType::withResponse);
    } else {
        giveUpLater(peripheral, kGiveUpDelay);
    }
}

void MobileCardCore::peripheralDidReadRSSI(Peripheral& peripheral, int rssi,
                                           const std::optional<BluetoothError>& error)
{
    // A failed reading says nothing about the distance: it must not become
    // what the disconnect learns from. The write loop goes on all the same.
    if (!error && rssi != kNoSignalStrength) {
        currentDevice = peripheral.identifierString();
        currentRssi = rssi;
    }
    scheduleRediscoveries(peripheral);
}

void MobileCardCore::scheduleRediscoveries(Peripheral& peripheral)
{
    // Only weak references cross to the other thread: neither the card nor
    // the peripheral is touched, or released, there.
    const std::weak_ptr<Peripheral> weakPeripheral = peripheral.weak_from_this();
    const auto step = weakSelf_.bind([weakPeripheral](MobileCardCore& self) {
        if (const auto p = weakPeripheral.lock()) self.rediscoverCharacteristics(*p);
    });
    for (qint64 i = 0; i < rssiHelper.maxSendCount; ++i)
        bleQueue.asyncAfter(kRediscoveryDelay, [step] { DispatchQueue::main().async(step); });
}

void MobileCardCore::rediscoverCharacteristics(Peripheral& peripheral)
{
    if (connectCheckFlag && discoverService) peripheral.discoverCharacteristics(std::nullopt, discoverService);
}

void MobileCardCore::peripheralDidWriteValue(Peripheral& peripheral, Characteristic& characteristic,
                                             const std::optional<BluetoothError>&)
{
    // A failed write counts as acknowledged: the reader decides what it got.
    if (characteristic.uuid() == character1UUID) writeCk1 = true;
    if (characteristic.uuid() == character2UUID) writeCk2 = true;
    if (writeCk1 && writeCk2) {
        writeCk1 = false;
        writeCk2 = false;
        ++sendCount;
    }
    if (sendCount <= rssiHelper.maxSendCount) {
        peripheral.readRSSI();
    } else if (connectCheckFlag) {
        centralManager.cancelPeripheralConnection(peripheral.shared_from_this());
    }
}

void MobileCardCore::giveUpLater(Peripheral& peripheral, platform::dispatch::Duration delay)
{
    // By the time it is due the reader may be on a new link (the scan can run
    // during a connection): the give-up ends only the link it was armed for.
    DispatchQueue::main().asyncAfter(delay, weakSelf_.bind([p = peripheral.shared_from_this(),
                                                            link = readerLinks_](MobileCardCore& self) {
        if (self.readerLinks_ == link) self.giveUpConnection(*p);
    }));
}

void MobileCardCore::giveUpConnection(Peripheral& peripheral)
{
    // The disconnect that follows learns nothing from a given-up reader.
    sendCount = rssiHelper.maxSendCount;
    centralManager.cancelPeripheralConnection(peripheral.shared_from_this());
}

bool MobileCardCore::endsCurrentLink(const std::shared_ptr<Peripheral>& peripheral) const
{
    // The platform marks a link's reader disconnected before it reports the
    // link's end. A reader that is connecting or connected again is on a
    // newer link than the one reported, and any other reader is not on the
    // current link at all.
    return peripheral && peripheral == discoveredPeripheral && peripheral->state() == Peripheral::State::disconnected;
}

void MobileCardCore::centralManagerDidFailToConnect(CentralManager&, const std::shared_ptr<Peripheral>& peripheral,
                                                    const std::optional<BluetoothError>&)
{
    // Only the current link's reports change the current link's state.
    if (!endsCurrentLink(peripheral)) return;
    if (discoveredPeripheral) centralManager.cancelPeripheralConnection(discoveredPeripheral);
    connectCheckFlag = false;
    // A failure reported once scanning is no longer wanted (a radio may
    // report one after background running stopped) arms no restart: its scan
    // would start the whole connect-and-write loop again.
    if (doScan) restartScanLater(kRestartAfterFailureDelay, &MobileCardCore::restartScanIfIdle);
}

void MobileCardCore::centralManagerDidDisconnectPeripheral(CentralManager&,
                                                           const std::shared_ptr<Peripheral>& peripheral,
                                                           const std::optional<BluetoothError>&)
{
    // A late report of some earlier link must not stop the loop of the link
    // being written while it stays up.
    if (!endsCurrentLink(peripheral)) return;
    if (currentRssi != 0 && !currentDevice.isEmpty() && sendCount <= kLearnUpToPairs)
        rssiHelper.learn(currentDevice, kLearnOffset - currentRssi);
    currentRssi = 0;
    currentDevice.clear();
    connectCheckFlag = false;
    discoveredPeripheral.reset();
    restartScanLater(kRestartAfterDisconnectDelay, &MobileCardCore::restartScanIfIdleAndEnabled);
}

void MobileCardCore::restartScanLater(platform::dispatch::Duration delay, void (MobileCardCore::*restart)())
{
    // A stop of background running ends every restart armed before it: a
    // restart's scan would start the whole connect-and-write loop again.
    DispatchQueue::main().asyncAfter(delay, weakSelf_.bind([restart, stops = backgroundStops_](MobileCardCore& self) {
        if (self.backgroundStops_ == stops) (self.*restart)();
    }));
}

void MobileCardCore::restartScanIfIdle()
{
    if (!centralManager.isScanning() && !connectCheckFlag) startScanIgnoringErrors();
}

void MobileCardCore::restartScanIfIdleAndEnabled()
{
    if (!centralManager.isScanning() && !connectCheckFlag && doScan) startScanIgnoringErrors();
}

} // namespace vlmmcard
