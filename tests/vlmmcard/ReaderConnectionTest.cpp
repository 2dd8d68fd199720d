#include "BackgroundFixture.h"

#include "support/WaitUntil.h"

#include <algorithm>

using namespace cardtest;
using Proximity = vlmmcard::MobileCard::Proximity;
using Duration = platform::dispatch::Duration;

namespace {

QByteArray reversed(QByteArray bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

std::shared_ptr<bt::Peripheral> somePeripheral()
{
    return std::make_shared<bt::Peripheral>(QUuid::createUuid(), QStringLiteral("reader"));
}

} // namespace

TEST_F(BackgroundTest, TheSignalGateIsTheReadersThresholdWidenedByTheProximityLevel)
{
    struct Case {
        const char* what;
        bool emptyHistory;
        Proximity level;
        int rssi;
        bool accepted;
    };
    // A reader without an entry has the threshold 70; with an empty history
    // the first reader gets 60.
    const Case cases[] = {
        {"at the limit", false, Proximity::middle, -71, true},
        {"just beyond it", false, Proximity::middle, -72, false},
        {"far widens it", false, Proximity::far, -72, true},
        {"near", false, Proximity::near, -71, false},
        {"empty history, near, at 60", true, Proximity::near, -60, true},
        {"empty history, near, beyond 60", true, Proximity::near, -61, false},
        {"no strength available", false, Proximity::far, 127, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeBackgroundCard();
        if (c.emptyHistory) core->rssiHelper.rssArr.clear();
        card->setProximityLevel(c.level);
        core->startScan();
        core->sendCount = 5;
        const auto reader = somePeripheral();
        core->centralManagerDidDiscover(core->centralManager, reader, {}, c.rssi);
        EXPECT_EQ(core->discoveredPeripheral == reader, c.accepted);
        EXPECT_EQ(core->connectCheckFlag, c.accepted);
        EXPECT_EQ(scanning(), !c.accepted);
        EXPECT_EQ(core->sendCount, c.accepted ? 0 : 5);
        EXPECT_EQ(reader->delegate() == core, c.accepted);
    }
}

TEST_F(BackgroundTest, TheCardWritesPairsIntoTheReaderUntilItCancelsAtThe21stAcknowledgedPair)
{
    auto& reader = addReader(-71); // at the limit for the level middle
    startBackground();
    card->setProximityLevel(Proximity::middle);
    ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
    // The signal reading schedules the characteristic discoveries 20 ms on.
    EXPECT_EQ(advanceUntil([&] { return !reader.writes().empty(); }, 1s), Duration(20ms));
    ASSERT_TRUE(advanceUntil([&] { return !linked(); }, 5s));
    moveOutOfRange(reader);

    // Block 1 into the first characteristic, block 2 into the second, each
    // with response and byte-reversed, the same blocks on every pair.
    const auto& writes = reader.writes();
    ASSERT_GE(writes.size(), 42u);
    EXPECT_EQ(writes[0].value, core->bleUUIDData.at(QStringLiteral("mivo1")));
    EXPECT_EQ(writes[1].value, core->bleUUIDData.at(QStringLiteral("mivo2")));
    EXPECT_EQ(reversed(writes[0].value).toHex(), QByteArray("0c22384e5a0c22380020240517134509"));
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].characteristic, i % 2 ? kBlock2 : kBlock1) << i;
        EXPECT_EQ(writes[i].value, writes[i % 2].value) << i;
        EXPECT_TRUE(writes[i].withResponse);
    }
    EXPECT_EQ(core->sendCount, 21);
    EXPECT_FALSE(core->connectCheckFlag);
    EXPECT_FALSE(core->discoveredPeripheral);
    EXPECT_EQ(core->currentRssi, 0);
    EXPECT_TRUE(core->currentDevice.isEmpty());
    EXPECT_TRUE(history(reader.identifier()).empty()) << "21 pairs teach nothing";

    // Scanning resumes 3 s after the disconnect.
    EXPECT_FALSE(scanning());
    advance(3s - 1ms);
    EXPECT_FALSE(scanning());
    advance(1ms);
    EXPECT_TRUE(scanning());
}

TEST_F(BackgroundTest, APairCountsOnceBothItsAcknowledgementsArrivedInEitherOrderFailedOnesIncluded)
{
    makeBackgroundCard();
    const auto reader = somePeripheral();
    bt::Characteristic c1(kBlock1, kWrite), c2(kBlock2, kWrite);
    bt::Characteristic other(bt::BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303033"), kWrite);
    const std::optional<bt::BluetoothError> ok;
    const std::optional<bt::BluetoothError> failed = bt::BluetoothError{bt::BluetoothError::Code::unlikelyError, {}};

    core->peripheralDidWriteValue(*reader, c1, ok);
    core->peripheralDidWriteValue(*reader, c1, ok);
    core->peripheralDidWriteValue(*reader, other, ok);
    EXPECT_EQ(core->sendCount, 0) << "block 1 alone never counts";
    core->peripheralDidWriteValue(*reader, c2, failed);
    EXPECT_EQ(core->sendCount, 1);
    EXPECT_FALSE(core->writeCk1);
    EXPECT_FALSE(core->writeCk2);
    core->peripheralDidWriteValue(*reader, c2, ok);
    EXPECT_EQ(core->sendCount, 1);
    core->peripheralDidWriteValue(*reader, c1, failed);
    EXPECT_EQ(core->sendCount, 2);
}

TEST_F(BackgroundTest, AReaderThatCannotTakeThePairIsGivenUpAfterItsDelayAndTeachesNothing)
{
    const auto read = bt::CharacteristicProperties(bt::CharacteristicProperty::read);
    const auto otherService = bt::BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303039");
    struct Case {
        const char* what;
        std::vector<DeclaredService> table;
        bool withData;
        std::optional<Duration> givenUpAfter; // from the connection; none: the link stays
    };
    // Services are asked for on connection; characteristics 20 ms after the
    // signal reading that the reader service leads to.
    const Case cases[] = {
        {"without the reader service", {{otherService, {{kBlock1, kWrite}, {kBlock2, kWrite}}}}, true, 50ms},
        {"without characteristics", {{kReaderService, {}}}, true, 20ms + 1s},
        {"without a writable one", {{kReaderService, {{kBlock1, read}, {kBlock2, read}}}}, true, 20ms + 50ms},
        {"with no card data to write", readerTable(), false, 20ms},
        {"with one characteristic", {{kReaderService, {{kBlock1, kWrite}}}}, true, std::nullopt},
        {"with one of the two writable", {{kReaderService, {{kBlock1, kWrite}, {kBlock2, read}}}}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& reader = addReader(-60, c.table);
        startBackground(c.withData);
        ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
        const auto ended = advanceUntil([&] { return !linked(); }, 3s);
        EXPECT_EQ(ended, c.givenUpAfter);
        EXPECT_TRUE(reader.writes().empty());
        if (c.givenUpAfter) {
            EXPECT_EQ(core->sendCount, 20);
            EXPECT_TRUE(history(reader.identifier()).empty());
        }
        card->stopBackgroundRunning();
        moveOutOfRange(reader);
        scheduler().runUntilIdle();
    }
}

TEST_F(BackgroundTest, AReaderThatEndsTheLinkAfterAtMostThreePairsIsTaughtFromTheLastReading)
{
    struct Case {
        int pairs;
        int rssi;
        std::optional<qint64> learned; // clamped to 65..75
    };
    const Case cases[] = {{3, -58, 75}, {3, -45, 70}, {3, -38, 65}, {1, -45, 70}, {4, -45, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pairs << " pairs at " << c.rssi << " dBm");
        auto& reader = addReader(c.rssi);
        reader.radio()->setDisconnectAfterWrites(2 * c.pairs);
        startBackground();
        ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
        ASSERT_TRUE(advanceUntil([&] { return !linked(); }, 1s));
        EXPECT_EQ(reader.writes().size(), size_t(2 * c.pairs));
        EXPECT_EQ(core->sendCount, c.pairs);
        const auto learned = history(reader.identifier());
        if (c.learned) {
            ASSERT_EQ(learned.size(), 10u);
            EXPECT_EQ(learned[0], *c.learned);
        } else {
            EXPECT_TRUE(learned.empty());
        }
        card->stopBackgroundRunning();
        moveOutOfRange(reader);
        scheduler().runUntilIdle();
    }

    // A link that ends before any signal reading teaches nothing.
    const auto before = core->rssiHelper.rssArr;
    core->sendCount = 1;
    core->centralManagerDidDisconnectPeripheral(core->centralManager, somePeripheral(), std::nullopt);
    EXPECT_EQ(core->rssiHelper.rssArr, before);
}

TEST_F(BackgroundTest, AFailedConnectionRescansOneSecondLaterEvenWithBackgroundRunningStopped)
{
    auto& reader = addReader();
    reader.radio()->setNextConnectResponse({bt::BluetoothError::Code::connectionFailed, {}});
    startBackground();
    const auto failed = [&] { return core->discoveredPeripheral && !core->connectCheckFlag; };
    ASSERT_TRUE(advanceUntil(failed, 1s));
    EXPECT_TRUE(history(reader.identifier()).empty());
    moveOutOfRange(reader);
    card->stopBackgroundRunning();
    EXPECT_FALSE(core->doScan);
    advance(1s - 1ms);
    EXPECT_FALSE(scanning());
    advance(1ms);
    EXPECT_TRUE(scanning());
}

TEST_F(BackgroundTest, AnAdapterReportWithBackgroundOffStopsTheScanAndCancelsTheConnection)
{
    addReader(-60, {{kReaderService, {{kBlock1, kWrite}}}}); // keeps the link up
    startBackground();
    ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
    core->ud->set(QStringLiteral("bg_mode"), false);
    core->centralManagerDidUpdateState(core->centralManager);
    scheduler().runUntilIdle();
    EXPECT_FALSE(linked());
    EXPECT_FALSE(scanning());
    EXPECT_FALSE(core->doScan);
    advance(5s);
    EXPECT_FALSE(scanning()) << "no restart without doScan";
}

TEST_F(BackgroundTest, BluetoothSwitchedOffMidConnectionResumesWhenItComesBack)
{
    auto& reader = addReader();
    startBackground();
    ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
    SimulatePowerOff();
    scheduler().runUntilIdle();
    EXPECT_FALSE(linked());
    EXPECT_FALSE(scanning());
    advance(5s);
    EXPECT_TRUE(reader.writes().empty());

    SimulatePowerOn();
    ASSERT_TRUE(advanceUntil([&] { return reader.writes().size() >= 42; }, 2s));
    ASSERT_TRUE(advanceUntil([&] { return !linked(); }, 2s));
    EXPECT_EQ(core->sendCount, 21);
}

// The same write loop on real threads: the rediscoveries run on the thread
// pool behind "BLEQueue" and hand their step to the main thread. Run under
// the sanitizers, this is where a field shared across threads would show.
TEST_F(BackgroundTest, TheWriteLoopRunsOnRealThreads)
{
    platform::dispatch::Scheduler::setCurrent(nullptr); // the real scheduler, until the fixture's guard ends
    auto& reader = addReader();
    makeCard();
    ASSERT_TRUE(testsupport::waitUntil([&] { return core->centralManager.state() == bt::ManagerState::poweredOn; }));
    card->setData(kUid, kMid, kWrappedKey);
    location->simulateAuthorizationChange(loc::AuthorizationStatus::authorizedAlways);
    ASSERT_TRUE(testsupport::waitUntil([&] { return core->locationManager.authorizationStatus() == loc::AuthorizationStatus::authorizedAlways; }));
    ASSERT_TRUE(card->startBackgroundRunning());
    ASSERT_TRUE(testsupport::waitUntil([&] { return core->sendCount > 20 && !linked(); }));
    EXPECT_EQ(core->sendCount, 21);
    EXPECT_GE(reader.writes().size(), 42u);
    card->stopBackgroundRunning();
}
