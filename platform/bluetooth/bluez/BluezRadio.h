#pragma once
// The local adapter through BlueZ's D-Bus API on the system bus: each
// advertising set becomes one exported LEAdvertisement1 object, registered
// with the adapter's LEAdvertisingManager1 once and changed in place for each
// new advertisement; scans use Adapter1 discovery and Device1 objects, links
// and GATT requests go through Device1 and GattCharacteristic1. The adapter's
// Powered property is the managers' state; while bluetoothd is off the bus the
// state is resetting, and it comes back as the restarted daemon lists it.
//
// bluetoothd takes one request at a time where it refuses a second with
// InProgress: one write per characteristic, one discovery start or stop.
// A refused discovery is asked for again a second later while a scan wants
// it. A connection attempt that has not connected in 25 s, or that
// disconnect() abandons, is cancelled in bluetoothd with Device1.Disconnect.
// Lookups of a peer's services and characteristics are answered from the
// objects BlueZ signalled, once the device says ServicesResolved.
//
// D-Bus requests are made on the main thread; answers and events arrive on the
// main queue. When BlueZ refuses a request, one line says which and why; a
// refusal that repeats is said again only when it changes, and its end once.
// The parts live in BluezRadio.cpp (objects, power, restarts),
// BluezAdvertising.cpp, BluezDiscovery.cpp and BluezLinks.cpp.
#include "platform/bluetooth/Radio.h"

#include <QDBusConnection>
#include <QString>
#include <memory>

namespace platform::bluetooth::bluez {

class BluezRadio : public Radio {
public:
    // The first adapter BlueZ lists on `bus`; none, and `whyNot` says why in
    // a few words, when org.bluez does not answer, the bus denies access to
    // it or it has no adapter.
    static std::shared_ptr<BluezRadio> open(const QDBusConnection& bus, QString* whyNot = nullptr);
    ~BluezRadio() override;

    QString adapterPath() const;

    QUuid identifier() const override;
    ManagerState state() const override;
    Token addStateObserver(std::function<void(ManagerState)> observer) override;
    void removeStateObserver(Token token) override;

    Token createAdvertisingSet() override;
    void destroyAdvertisingSet(Token set) override;
    bool startAdvertising(Token set, const AdvertisementData& data) override;
    void stopAdvertising(Token set) override;
    bool isAdvertising(Token set) const override;
    void setPublishedServices(Token set, std::vector<std::shared_ptr<const Service>> services) override;

    std::optional<Token> startScan(const ScanOptions& options, std::function<void(const ScanReport&)> onReport) override;
    void stopScan(Token scan) override;
    bool isScanning(Token scan) const override;

    std::optional<Token> connect(const QUuid& peer, LinkEvents events) override;
    void disconnect(Token link) override;
    void discoverServices(Token link,
                          std::function<void(std::vector<GattService>, std::optional<BluetoothError>)> done) override;
    void discoverCharacteristics(
        Token link, quint64 service,
        std::function<void(std::vector<GattCharacteristic>, std::optional<BluetoothError>)> done) override;
    void readRSSI(Token link, std::function<void(int, std::optional<BluetoothError>)> done) override;
    void writeCharacteristic(Token link, quint64 characteristic, const QByteArray& value, bool withResponse,
                             std::function<void(std::optional<BluetoothError>)> done) override;

    struct State;

private:
    explicit BluezRadio(std::shared_ptr<State> state);
    std::shared_ptr<State> d;
};

// Picks the radio for this process and makes it Radio::systemDefault():
// $NVXMID_BLUETOOTH "bluez" or "sim" forces one; otherwise BlueZ when it
// answers on the system bus with an adapter that is powered or can be
// powered, else the simulated air. Says its choice once in the log.
std::shared_ptr<Radio> selectSystemRadio();
// The same choice on a given bus (tests use a private one).
std::shared_ptr<Radio> selectRadio(const QDBusConnection& bus, const QString& forced);

} // namespace platform::bluetooth::bluez
