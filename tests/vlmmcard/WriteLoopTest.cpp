// The write loop's finer rules, watched from between the card and the
// platform: a tap takes the card's place as delegate of the central manager
// and of the readers it accepts, notes what the card is told and when, and
// passes every report on unchanged.
#include "BackgroundFixture.h"

#include <algorithm>

using namespace cardtest;
using Duration = platform::dispatch::Duration;

namespace {

class Tap : public bt::CentralManagerDelegate, public bt::PeripheralDelegate {
public:
    Tap(vlmmcard::MobileCardCore& core, platform::dispatch::VirtualScheduler& scheduler)
        : core_(core), scheduler_(scheduler)
    {
        core_.centralManager.setDelegate(this);
    }
    ~Tap() override
    {
        core_.centralManager.setDelegate(&core_);
        for (const auto& weak : tapped_)
            if (const auto p = weak.lock(); p && p->delegate() == this) p->setDelegate(&core_);
    }
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // When each signal reading and each characteristic discovery reached the
    // card, and which characteristic each acknowledged write went to.
    std::vector<QDateTime> readings;
    std::vector<QDateTime> discoveries;
    std::vector<const bt::Characteristic*> written;

    static int countAt(const std::vector<QDateTime>& times, const QDateTime& instant)
    {
        return int(std::count(times.begin(), times.end(), instant));
    }

    void centralManagerDidUpdateState(bt::CentralManager& central) override
    {
        core_.centralManagerDidUpdateState(central);
    }
    void centralManagerDidDiscover(bt::CentralManager& central, const std::shared_ptr<bt::Peripheral>& peripheral,
                                   const bt::AdvertisementData& advertisement, int rssi) override
    {
        core_.centralManagerDidDiscover(central, peripheral, advertisement, rssi);
        if (peripheral->delegate() == &core_) {
            peripheral->setDelegate(this);
            tapped_.push_back(peripheral);
        }
    }
    void centralManagerDidConnect(bt::CentralManager& central, const std::shared_ptr<bt::Peripheral>& p) override
    {
        core_.centralManagerDidConnect(central, p);
    }
    void centralManagerDidFailToConnect(bt::CentralManager& central, const std::shared_ptr<bt::Peripheral>& p,
                                        const std::optional<bt::BluetoothError>& error) override
    {
        core_.centralManagerDidFailToConnect(central, p, error);
    }
    void centralManagerDidDisconnectPeripheral(bt::CentralManager& central, const std::shared_ptr<bt::Peripheral>& p,
                                               const std::optional<bt::BluetoothError>& error) override
    {
        core_.centralManagerDidDisconnectPeripheral(central, p, error);
    }

    void peripheralDidDiscoverServices(bt::Peripheral& p, const std::optional<bt::BluetoothError>& error) override
    {
        core_.peripheralDidDiscoverServices(p, error);
    }
    void peripheralDidDiscoverCharacteristics(bt::Peripheral& p, bt::Service& service,
                                              const std::optional<bt::BluetoothError>& error) override
    {
        discoveries.push_back(scheduler_.now());
        core_.peripheralDidDiscoverCharacteristics(p, service, error);
    }
    void peripheralDidReadRSSI(bt::Peripheral& p, int rssi, const std::optional<bt::BluetoothError>& error) override
    {
        readings.push_back(scheduler_.now());
        core_.peripheralDidReadRSSI(p, rssi, error);
    }
    void peripheralDidWriteValue(bt::Peripheral& p, bt::Characteristic& characteristic,
                                 const std::optional<bt::BluetoothError>& error) override
    {
        written.push_back(&characteristic);
        core_.peripheralDidWriteValue(p, characteristic, error);
    }

private:
    vlmmcard::MobileCardCore& core_;
    platform::dispatch::VirtualScheduler& scheduler_;
    std::vector<std::weak_ptr<bt::Peripheral>> tapped_;
};

} // namespace

// Each signal reading schedules 20 rediscoveries of the characteristics, all
// 20 ms after it; each acknowledged write, not each pair, reads the signal
// again. The first reading comes right after the service is found, and its
// 20 rediscoveries write 20 pairs at once.
TEST_F(BackgroundTest, EachReadingRediscovers20Times20msLaterAndEachAcknowledgedWriteReadsAgain)
{
    addReader();
    makeBackgroundCard();
    authorize(loc::AuthorizationStatus::authorizedAlways);
    Tap tap(*core, scheduler());
    ASSERT_TRUE(card->startBackgroundRunning());
    ASSERT_TRUE(advanceUntil([&] { return !tap.readings.empty(); }, 1s));
    const QDateTime first = tap.readings.front();
    ASSERT_EQ(tap.readings.size(), 1u);

    advance(20ms - 1ms);
    EXPECT_TRUE(tap.discoveries.empty()) << "rediscovered before 20 ms";
    advance(1ms);
    const QDateTime due = first.addMSecs(20);
    EXPECT_EQ(Tap::countAt(tap.discoveries, due), 20) << "rediscoveries per reading";
    EXPECT_EQ(tap.written.size(), 40u);
    EXPECT_EQ(Tap::countAt(tap.readings, due), 40) << "readings after 40 acknowledged writes";
    card->stopBackgroundRunning();
}

// Of several writable characteristics of one type, the last in the list is
// written; a later one that is not writable does not count.
TEST_F(BackgroundTest, OfSeveralWritableCharacteristicsOfOneTypeTheLastIsWritten)
{
    const auto read = bt::CharacteristicProperties(bt::CharacteristicProperty::read);
    struct Case {
        const char* what;
        std::vector<bt::sim::SimulatedPeripheral::DeclaredCharacteristic> table;
        size_t block1At, block2At; // positions in the table
    };
    const Case cases[] = {
        {"two of each, grouped", {{kBlock1, kWrite}, {kBlock1, kWrite}, {kBlock2, kWrite}, {kBlock2, kWrite}}, 1, 3},
        {"two of each, interleaved", {{kBlock1, kWrite}, {kBlock2, kWrite}, {kBlock1, kWrite}, {kBlock2, kWrite}}, 2, 3},
        {"a later one read-only", {{kBlock2, kWrite}, {kBlock1, kWrite}, {kBlock1, read}, {kBlock2, read}}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& reader = addReader(-60, {{kReaderService, c.table}});
        makeBackgroundCard();
        authorize(loc::AuthorizationStatus::authorizedAlways);
        Tap tap(*core, scheduler());
        ASSERT_TRUE(card->startBackgroundRunning());
        ASSERT_TRUE(advanceUntil([&] { return tap.written.size() >= 2; }, 1s));
        ASSERT_TRUE(core->discoverService && core->discoverService->characteristics());
        const auto& found = *core->discoverService->characteristics();
        ASSERT_EQ(found.size(), c.table.size());
        const auto intended = [&](const bt::Characteristic* target) {
            return target == found[c.block1At].get() || target == found[c.block2At].get();
        };
        EXPECT_TRUE(std::all_of(tap.written.begin(), tap.written.end(), intended));
        EXPECT_EQ(tap.written[0], found[c.block1At].get());
        EXPECT_EQ(tap.written[1], found[c.block2At].get());
        card->stopBackgroundRunning();
        moveOutOfRange(reader);
        scheduler().runUntilIdle();
    }
}

// With a card key that does not unwrap, block 2 is empty but block 1 is
// whole: the card still writes it. Only when neither block is whole does it
// give up before writing.
TEST_F(BackgroundTest, AKeyThatDoesNotUnwrapStillWritesBlockOne)
{
    auto& reader = addReader();
    startBackground(/*withData=*/false);
    ASSERT_TRUE(card->setData(kUid, kMid, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==")));
    ASSERT_EQ(core->_mkey, QString());
    ASSERT_TRUE(advanceUntil([&] { return reader.writes().size() >= 2; }, 1s));
    EXPECT_EQ(reader.writes()[0].characteristic, kBlock1);
    EXPECT_EQ(reader.writes()[0].value.size(), 16);
    EXPECT_EQ(reader.writes()[1].characteristic, kBlock2);
    EXPECT_TRUE(reader.writes()[1].value.isEmpty());
    card->stopBackgroundRunning();
}

// The scan reports a reader again and again: one first heard too far away is
// connected as soon as it comes near enough, within the same scan.
TEST_F(BackgroundTest, AReaderHeardFarThenNearIsAcceptedWithinTheSameScan)
{
    auto& reader = addReader(-80); // beyond the gate of 70 at the level near
    startBackground();
    advance(1s);
    EXPECT_FALSE(linked());
    EXPECT_TRUE(scanning());
    air->setSignalStrength(phone->identifier(), reader.identifier(), -60);
    EXPECT_TRUE(advanceUntil([&] { return linked(); }, 200ms));
    card->stopBackgroundRunning();
}
