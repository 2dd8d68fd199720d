/*
 * Exercises CentralManager and Peripheral against a simulated radio environment. A fixture places
 * a phone, a reader peripheral and a third device on one sim::Air, and installs a VirtualScheduler
 * as the current scheduler. A Journal delegate turns each callback into a text line. Tests issue
 * requests, drive time with runUntilIdle or advanceBy, then compare the drained journal, which
 * checks both the content and the order of callbacks. Helpers chain scanning, connecting and
 * discovery, so most tests start from a connected reader with an empty journal; the last test uses
 * worker threads and no virtual scheduler to check where callbacks land.
 */
#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedPeripheral.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using namespace platform::bluetooth;
using platform::dispatch::ScopedScheduler;
using platform::dispatch::VirtualScheduler;
using namespace std::chrono_literals;

namespace {

// The reader service and its two blocks share a prefix and differ only in their last two
// characters, which the journal prints with right(2) as 31 and 32.
const BluetoothUUID readerService = BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303030");
const BluetoothUUID block1 = BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303031");
const BluetoothUUID block2 = BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303032");
// Given in short form, unlike the three above; the reader lists it first and the other device
// advertises it in the first test.
const BluetoothUUID battery = BluetoothUUID::parse(u"180F");

// Maps an optional error to the word the expected journals use. An empty optional means success
// and prints ok; any code not listed collapses to error, so a test expecting a specific word fails
// visibly when another code arrives.
QString codeText(const std::optional<BluetoothError>& e)
{
    if (!e) return QStringLiteral("ok");
    switch (e->code) {
    case BluetoothError::Code::connectionFailed: return QStringLiteral("connectionFailed");
    case BluetoothError::Code::connectionTimeout: return QStringLiteral("connectionTimeout");
    case BluetoothError::Code::peripheralDisconnected: return QStringLiteral("peripheralDisconnected");
    case BluetoothError::Code::writeNotPermitted: return QStringLiteral("writeNotPermitted");
    case BluetoothError::Code::unlikelyError: return QStringLiteral("unlikelyError");
    default: return QStringLiteral("error");
    }
}

// Writes every callback into one journal, so a test reads the order too.
struct Journal : CentralManagerDelegate, PeripheralDelegate {
    // Drained by take(). discovered and rssis are never drained, so they keep every report across
    // take() calls.
    QStringList lines;
    // One entry per discovery report, duplicates included, so comparing front and back checks that
    // the manager hands out one Peripheral object per peer.
    std::vector<std::shared_ptr<Peripheral>> discovered;
    std::vector<int> rssis;

    void centralManagerDidUpdateState(CentralManager& c) override { lines << "state " + toString(c.state()); }
    void centralManagerDidDiscover(CentralManager&, const std::shared_ptr<Peripheral>& p, const AdvertisementData& ad,
                                   int rssi) override
    {
        discovered.push_back(p);
        rssis.push_back(rssi);
        // A missing local name prints as a dash.
        lines << QStringLiteral("discover %1 %2").arg(ad.localName.value_or("-")).arg(rssi);
    }
    void centralManagerDidConnect(CentralManager&, const std::shared_ptr<Peripheral>&) override { lines << "connect"; }
    void centralManagerDidFailToConnect(CentralManager&, const std::shared_ptr<Peripheral>&,
                                        const std::optional<BluetoothError>& e) override
    {
        lines << "fail " + codeText(e);
    }
    void centralManagerDidDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                               const std::optional<BluetoothError>& e) override
    {
        lines << "disconnect " + codeText(e);
    }
    void peripheralDidDiscoverServices(Peripheral& p, const std::optional<BluetoothError>& e) override
    {
        QStringList types;
        // Empty brackets mean the list is unset or empty. Only the first eight characters of each
        // UUID are printed, as in services [564F4C4D] ok.
        if (p.services())
            for (const auto& s : *p.services()) types << s->uuid().toString().left(8);
        lines << QStringLiteral("services [%1] %2").arg(types.join(' '), codeText(e));
    }
    void peripheralDidDiscoverCharacteristics(Peripheral&, Service& s, const std::optional<BluetoothError>& e) override
    {
        QStringList found;
        // An unset list counts as empty. Each entry is the UUID's last two characters and the
        // properties as two hex digits: block1 with write gives 31/08, and block1 with read gives
        // 31/02.
        for (const auto& c : s.characteristics().value_or(Service::Characteristics{}))
            found << QStringLiteral("%1/%2").arg(c->uuid().toString().right(2)).arg(int(c->properties()), 2, 16, QChar('0'));
        lines << QStringLiteral("characteristics [%1] %2").arg(found.join(' '), codeText(e));
    }
    void peripheralDidReadRSSI(Peripheral&, int rssi, const std::optional<BluetoothError>& e) override
    {
        lines << QStringLiteral("rssi %1 %2").arg(rssi).arg(codeText(e));
    }
    void peripheralDidWriteValue(Peripheral&, Characteristic& c, const std::optional<BluetoothError>& e) override
    {
        lines << QStringLiteral("wrote %1 %2").arg(c.uuid().toString().right(2), codeText(e));
    }
    // Returns the lines so far and leaves the journal empty, so each check sees only what happened
    // since the previous take.
    QStringList take() { return std::exchange(lines, {}); }
};

class CentralManagerTest : public ::testing::Test {
protected:
    CentralManagerTest()
    {
        // Battery comes first, then the reader service with two write-only blocks. A type-filtered
        // discovery therefore puts the reader service at front(), while an unfiltered one yields
        // two services.
        reader.setServices({{battery, {{BluetoothUUID::parse(u"2A19"), CharacteristicProperty::read}}},
                            {readerService,
                             {{block1, CharacteristicProperty::write}, {block2, CharacteristicProperty::write}}}});
        reader.startAdvertising(AdvertisementData{QStringLiteral("reader"), {readerService}});
        central.setDelegate(&journal);
        // Lets the initial state report and advertising settle, then discards those lines so every
        // test starts with an empty journal.
        scheduler.runUntilIdle();
        journal.take();
    }

    // Scans for the reader and connects to it; the journal starts empty after.
    std::shared_ptr<Peripheral> connectedReader()
    {
        // back() below picks the latest report, which can only be the reader, since in the fixture
        // only it advertises readerService.
        central.scanForPeripherals({readerService});
        scheduler.runUntilIdle();
        EXPECT_FALSE(journal.discovered.empty());
        // Uses EXPECT because ASSERT needs a void function. The null return lets callers ASSERT on
        // it instead.
        if (journal.discovered.empty()) return nullptr;
        auto p = journal.discovered.back();
        p->setDelegate(&journal);
        // Scanning stops before the connect, so the later steps of a test see no further discovery
        // reports.
        central.stopScan();
        central.connect(p);
        scheduler.runUntilIdle();
        journal.take();
        return p;
    }

    // Discovers the reader service and the characteristics of the first
    // service found.
    void discoverReaderService(Peripheral& p)
    {
        p.discoverServices(std::vector{readerService});
        scheduler.runUntilIdle();
        // Characteristic discovery needs the service object the first discovery produced. When the
        // reader lacks the service nothing further is asked, which leaves the services [] ok line
        // alone.
        if (p.services() && !p.services()->empty()) p.discoverCharacteristics(std::nullopt, p.services()->front());
        scheduler.runUntilIdle();
    }

    std::shared_ptr<Peripheral> connectToReader()
    {
        auto p = connectedReader();
        if (p) discoverReaderService(*p);
        // Drops the discovery lines so a test sees only its own requests.
        journal.take();
        return p;
    }

    std::shared_ptr<Characteristic> characteristic(Peripheral& p, const BluetoothUUID& uuid)
    {
        // Precondition: services and the first service's characteristics have been discovered,
        // since value() throws std::bad_optional_access on an unset list. Returns null when no
        // characteristic has the UUID.
        for (const auto& c : p.services()->front()->characteristics().value())
            if (c->uuid() == uuid) return c;
        return nullptr;
    }

    // Declaration order matters. The scheduler exists before ScopedScheduler installs it, and
    // central is built last, after phone and journal, so it is destroyed first.
    VirtualScheduler scheduler;
    ScopedScheduler use{scheduler};
    std::shared_ptr<sim::Air> air = sim::Air::create();
    std::shared_ptr<sim::SimulatedRadio> phone = air->addDevice("phone");
    sim::SimulatedPeripheral reader{air, "reader"};
    // A third device with no role until a test makes it advertise.
    std::shared_ptr<sim::SimulatedRadio> other = air->addDevice("other");
    Journal journal;
    CentralManager central{phone};
};

} // namespace

TEST_F(CentralManagerTest, ScansForAServiceOncePerPeerOrAtEveryAdvertisementWithDuplicates)
{
    // Another peer advertises something else; only the reader offers the service.
    const auto set = other->createAdvertisingSet();
    other->startAdvertising(set, AdvertisementData{QStringLiteral("other"), {battery}});
    // The discovery report carries the strength set here.
    air->setSignalStrength(phone->identifier(), reader.identifier(), -67);

    EXPECT_FALSE(central.isScanning());
    central.scanForPeripherals({readerService});
    EXPECT_TRUE(central.isScanning());
    // The reader keeps advertising through the second, yet without allowDuplicates it is reported
    // only once.
    scheduler.advanceBy(1s);
    EXPECT_EQ(journal.take(), QStringList{"discover reader -67"});

    // A second scan call while scanning applies the new options, and with allowDuplicates the
    // reader is reported afresh.
    central.scanForPeripherals({readerService}, {.allowDuplicates = true, .showPowerAlert = true});
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take().size(), 1);
    air->setSignalStrength(phone->identifier(), reader.identifier(), -80);
    // Three advertising intervals give three reports, each carrying the new strength.
    scheduler.advanceBy(sim::Air::advertisingInterval * 3);
    EXPECT_EQ(journal.take(), (QStringList{"discover reader -80", "discover reader -80", "discover reader -80"}));
    // One object per peer, whatever the number of reports.
    EXPECT_EQ(journal.discovered.front(), journal.discovered.back());
    EXPECT_EQ(journal.discovered.front()->identifier(), reader.identifier());

    central.stopScan();
    EXPECT_FALSE(central.isScanning());
    // No reports arrive after stopScan even though the reader keeps advertising.
    scheduler.advanceBy(1s);
    EXPECT_TRUE(journal.take().isEmpty());
}

TEST_F(CentralManagerTest, HearsNothingOutOfRangeAndNothingWhileSwitchedOff)
{
    // One below the sensitivity threshold, so the reader is not heard at all, even with duplicates
    // allowed.
    air->setSignalStrength(phone->identifier(), reader.identifier(), sim::Air::sensitivity - 1);
    central.scanForPeripherals({readerService}, {.allowDuplicates = true});
    scheduler.advanceBy(1s);
    EXPECT_TRUE(journal.take().isEmpty());

    // Powering off ends the scan and produces the single state line checked below.
    phone->simulatePowerOff();
    scheduler.runUntilIdle();
    EXPECT_FALSE(central.isScanning());
    air->setSignalStrength(phone->identifier(), reader.identifier(), -60);
    central.scanForPeripherals({readerService}); // ignored: not powered on
    scheduler.advanceBy(1s);
    EXPECT_FALSE(central.isScanning());
    EXPECT_EQ(journal.take(), QStringList{"state poweredOff"});
}

TEST_F(CentralManagerTest, ConnectsDiscoversByTypeReadsTheSignalAndWritesWithResponse)
{
    air->setSignalStrength(phone->identifier(), reader.identifier(), -58);
    central.scanForPeripherals({readerService});
    scheduler.runUntilIdle();
    auto p = journal.discovered.at(0);
    p->setDelegate(&journal);
    EXPECT_EQ(p->name(), QStringLiteral("reader"));

    central.connect(p);
    EXPECT_EQ(p->state(), Peripheral::State::connecting);
    scheduler.runUntilIdle();
    EXPECT_EQ(p->state(), Peripheral::State::connected);
    // Connecting alone discovers nothing; services stay unset until asked for.
    EXPECT_FALSE(p->services().has_value());

    p->discoverServices(std::vector{readerService});
    scheduler.runUntilIdle();
    ASSERT_TRUE(p->services().has_value());
    auto service = p->services()->at(0);
    p->discoverCharacteristics(std::nullopt, service);
    // Both requests are queued together, and the journal shows them answered in request order.
    p->readRSSI();
    scheduler.runUntilIdle();

    p->writeValue(QByteArray(16, '\x01'), characteristic(*p, block1), Peripheral::WriteType::withResponse);
    p->writeValue(QByteArray(16, '\x02'), characteristic(*p, block2), Peripheral::WriteType::withResponse);
    // Not allowed on these characteristics: refused, and not passed to the server.
    p->writeValue(QByteArray(1, '\x03'), characteristic(*p, block2), Peripheral::WriteType::withoutResponse);
    scheduler.runUntilIdle();

    // The -58 set above appears in both the discovery and the RSSI read; 08 is the write property.
    // The refused without-response write leaves no line at all.
    EXPECT_EQ(journal.take(), (QStringList{"discover reader -58", "connect", "services [564F4C4D] ok", "characteristics [31/08 32/08] ok",
                                           "rssi -58 ok", "wrote 31 ok", "wrote 32 ok"}));
    // Only the two permitted writes reached the server.
    ASSERT_EQ(reader.writes().size(), 2u);
    EXPECT_EQ(reader.writes()[0].central, phone->identifier());
    EXPECT_EQ(reader.writes()[0].service, readerService);
    EXPECT_EQ(reader.writes()[0].characteristic, block1);
    EXPECT_EQ(reader.writes()[1].value, QByteArray(16, '\x02'));

    // All services when no type is named; a rediscovery keeps the objects the owner holds.
    p->discoverServices();
    scheduler.runUntilIdle();
    // Unfiltered discovery lists battery first, and the reader service keeps its object at index
    // 1.
    ASSERT_EQ(p->services()->size(), 2u);
    EXPECT_EQ(p->services()->at(1), service);
}

TEST_F(CentralManagerTest, ReadersWithoutTheServiceOrWithFewerCharacteristicsShowAsTheyAre)
{
    struct Case {
        const char* name;
        std::vector<sim::SimulatedPeripheral::DeclaredService> table;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"no reader service", {{battery, {}}}, {"services [] ok"}},
        {"no characteristics", {{readerService, {}}}, {"services [564F4C4D] ok", "characteristics [] ok"}},
        {"one characteristic",
         {{readerService, {{block1, CharacteristicProperty::write}}}},
         {"services [564F4C4D] ok", "characteristics [31/08] ok"}},
        {"one of two writable",
         {{readerService, {{block1, CharacteristicProperty::read}, {block2, CharacteristicProperty::write}}}},
         {"services [564F4C4D] ok", "characteristics [31/02 32/08] ok"}},
    };
    // Each case reuses the fixture: it swaps the table, reconnects, and cancels the link before
    // the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set while no link is up, so the next connection sees the new table.
        reader.setServices(c.table);
        auto p = connectedReader();
        ASSERT_TRUE(p);
        discoverReaderService(*p);
        EXPECT_EQ(journal.take(), c.expected);
        // Cancel and drain, so the next case starts disconnected with an empty journal.
        central.cancelPeripheralConnection(p);
        scheduler.runUntilIdle();
        journal.take();
    }
}

TEST_F(CentralManagerTest, InjectedFailuresReachTheDelegatesAsOnThePhone)
{
    // A refused connection.
    reader.radio()->setNextConnectResponse({BluetoothError::Code::connectionFailed, "refused"});
    central.scanForPeripherals({readerService});
    scheduler.runUntilIdle();
    auto p = journal.discovered.at(0);
    p->setDelegate(&journal);
    central.connect(p);
    scheduler.runUntilIdle();
    // -55 is what the air reports between phone and reader when no strength has been set.
    EXPECT_EQ(journal.take(), (QStringList{"discover reader -55", "fail connectionFailed"}));
    EXPECT_EQ(p->state(), Peripheral::State::disconnected);
    // A failed attempt leaves no link in the air.
    EXPECT_TRUE(air->links().empty());

    // The answer is used once; a write that errors still answers.
    p = connectToReader();
    // Only the next write gets this error; the write after it is answered normally.
    reader.radio()->setNextWriteResponse({BluetoothError::Code::unlikelyError, "busy"});
    p->writeValue("a", characteristic(*p, block1), Peripheral::WriteType::withResponse);
    p->writeValue("b", characteristic(*p, block1), Peripheral::WriteType::withResponse);
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(), (QStringList{"wrote 31 unlikelyError", "wrote 31 ok"}));
    // The errored write is not recorded by the reader; only the second one is.
    EXPECT_EQ(reader.writes().size(), 1u);
}

TEST_F(CentralManagerTest, ALinkEndsByEitherSideOrByTheAir)
{
    struct Case {
        const char* name;
        // Ends the link one way. It receives the peripheral so the central can cancel it.
        std::function<void(const std::shared_ptr<Peripheral>&)> end;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"the central cancels", [this](const auto& p) { central.cancelPeripheralConnection(p); },
         {"disconnect ok"}},
        {"the reader ends it", [this](const auto&) { reader.radio()->simulateGattDisconnection(); },
         {"disconnect peripheralDisconnected"}},
        {"the reader is switched off", [this](const auto&) { reader.radio()->simulatePowerOff(); },
         {"disconnect connectionTimeout"}},
        {"the reader walks out of range",
         [this](const auto&) {
             air->setSignalStrength(phone->identifier(), reader.identifier(), sim::Air::outOfRange);
         },
         {"disconnect connectionTimeout"}},
        // As on the phone: the state report alone says the link is gone.
        {"the phone's adapter is switched off", [this](const auto&) { phone->simulatePowerOff(); },
         {"state poweredOff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A previous case may have switched a radio off or moved the reader out of range. Both
        // radios and the signal are restored, advertising restarts and the table is reset before
        // reconnecting.
        phone->simulatePowerOn();
        reader.radio()->simulatePowerOn();
        air->setSignalStrength(phone->identifier(), reader.identifier(), -60);
        reader.startAdvertising(AdvertisementData{QStringLiteral("reader"), {readerService}});
        reader.setServices({{readerService, {{block1, CharacteristicProperty::write}}}});
        scheduler.runUntilIdle();
        journal.take();
        // discovered survives take(), so it is cleared to make connectedReader's emptiness check
        // refer to this round.
        journal.discovered.clear();
        auto p = connectToReader();
        ASSERT_TRUE(p);
        ASSERT_EQ(phone->connectedPeers(), std::vector{reader.identifier()});

        // Expected: disconnect ok for a cancel, peripheralDisconnected when the reader ends it,
        // connectionTimeout when the reader vanishes, and only the state line when the phone's own
        // adapter goes off.
        c.end(p);
        // Nothing asked of a link that has ended is answered.
        p->readRSSI();
        p->writeValue("x", characteristic(*p, block1), Peripheral::WriteType::withResponse);
        // The read and write issued after the end produce no lines and no server write.
        scheduler.runUntilIdle();
        EXPECT_EQ(journal.take(), c.expected);
        EXPECT_EQ(p->state(), Peripheral::State::disconnected);
        EXPECT_TRUE(air->links().empty());
        EXPECT_TRUE(reader.writes().empty());
    }
}

TEST_F(CentralManagerTest, AReaderThatEndsTheLinkAfterNWritesAnswersThemFirst)
{
    // The reader drops the link after its fourth write.
    reader.radio()->setDisconnectAfterWrites(4);
    auto p = connectToReader();
    // Six writes are queued: the first four are answered before the disconnect and the last two
    // never are.
    for (int pair = 0; pair < 3; ++pair) {
        p->writeValue("1", characteristic(*p, block1), Peripheral::WriteType::withResponse);
        p->writeValue("2", characteristic(*p, block2), Peripheral::WriteType::withResponse);
    }
    scheduler.runUntilIdle();
    EXPECT_EQ(journal.take(),
              (QStringList{"wrote 31 ok", "wrote 32 ok", "wrote 31 ok", "wrote 32 ok", "disconnect peripheralDisconnected"}));
    EXPECT_EQ(reader.writes().size(), 4u);
}

TEST_F(CentralManagerTest, CancellingAnAttemptReportsADisconnectAndTheManagerEndsItsLinksWhenGone)
{
    central.scanForPeripherals({readerService});
    scheduler.runUntilIdle();
    auto p = journal.discovered.at(0);
    central.connect(p);
    central.cancelPeripheralConnection(p);
    // The second cancel finds no attempt, so only one disconnect line appears.
    central.cancelPeripheralConnection(p); // nothing to cancel any more
    scheduler.runUntilIdle();
    // A cancelled attempt reports a disconnect with no error, not a failed connect.
    EXPECT_EQ(journal.take(), (QStringList{"discover reader -55", "disconnect ok"}));
    EXPECT_TRUE(air->links().empty());

    {
        // A second manager on the same phone radio, reporting into the same journal.
        CentralManager second(phone);
        second.setDelegate(&journal);
        scheduler.runUntilIdle();
        // Reuses a Peripheral object discovered by the first manager.
        second.connect(p);
        scheduler.runUntilIdle();
        EXPECT_EQ(air->links().size(), 1u);
        journal.take();
    }
    // Leaving the scope destroyed the second manager. Its link is gone and no callback was logged
    // for it.
    scheduler.runUntilIdle();
    EXPECT_TRUE(air->links().empty());
    EXPECT_TRUE(journal.take().isEmpty());
}

// The card asks for characteristic discoveries from a concurrent queue; on
// the real scheduler they must reach the delegate on the main thread, each
// once, while the main thread keeps using the peripheral.
TEST(CentralManagerThreads, RequestsFromOtherThreadsAreAnsweredOnTheMainThread)
{
    // No VirtualScheduler is installed, so nothing is driven by hand and each step waits with
    // waitUntil.
    auto air = sim::Air::create();
    auto phone = air->addDevice("phone");
    sim::SimulatedPeripheral reader(air, "reader");
    reader.setServices({{readerService, {{block1, CharacteristicProperty::write}}}});
    reader.startAdvertising(AdvertisementData{QStringLiteral("reader"), {readerService}});

    struct Counter : CentralManagerDelegate, PeripheralDelegate {
        std::shared_ptr<Peripheral> found;
        bool connected = false;
        int characteristics = 0;
        int offMain = 0;
        void check()
        {
            // Counts any callback made off the thread that owns the QCoreApplication instance,
            // which must exist.
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offMain;
        }
        void centralManagerDidUpdateState(CentralManager&) override { check(); }
        void centralManagerDidDiscover(CentralManager&, const std::shared_ptr<Peripheral>& p, const AdvertisementData&,
                                       int) override
        {
            check();
            found = p;
        }
        void centralManagerDidConnect(CentralManager&, const std::shared_ptr<Peripheral>&) override
        {
            check();
            connected = true;
        }
        void peripheralDidDiscoverServices(Peripheral&, const std::optional<BluetoothError>&) override { check(); }
        void peripheralDidDiscoverCharacteristics(Peripheral&, Service&, const std::optional<BluetoothError>&) override
        {
            check();
            ++characteristics;
        }
    } counter;

    CentralManager central(phone);
    central.setDelegate(&counter);
    ASSERT_TRUE(testsupport::waitUntil([&] { return central.state() == ManagerState::poweredOn; }));
    central.scanForPeripherals({readerService});
    ASSERT_TRUE(testsupport::waitUntil([&] { return counter.found != nullptr; }));
    auto p = counter.found;
    p->setDelegate(&counter);
    central.connect(p);
    ASSERT_TRUE(testsupport::waitUntil([&] { return counter.connected; }));
    p->discoverServices();
    ASSERT_TRUE(testsupport::waitUntil([&] { return p->services().has_value(); }));
    const auto service = p->services()->front();

    constexpr int threads = 4;
    constexpr int each = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([p, service] {
            for (int i = 0; i < each; ++i) p->discoverCharacteristics(std::nullopt, service);
        });
    // The main thread goes on using the peripheral meanwhile.
    for (int i = 0; i < each; ++i) p->readRSSI();
    for (auto& w : workers) w.join();
    // 4 threads times 50 gives 200 requests, and each must be answered by exactly one callback.
    EXPECT_TRUE(testsupport::waitUntil([&] { return counter.characteristics == threads * each; }));
    EXPECT_EQ(counter.offMain, 0);
}
