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
        Duration givenUpAfter; // from the connection
    };
    // Services are asked for on connection; characteristics 20 ms after the
    // signal reading that the reader service leads to.
    const Case cases[] = {
        {"without the reader service", {{otherService, {{kBlock1, kWrite}, {kBlock2, kWrite}}}}, true, 50ms},
        {"without characteristics", {{kReaderService, {}}}, true, 20ms + 1s},
        {"without a writable one", {{kReaderService, {{kBlock1, read}, {kBlock2, read}}}}, true, 20ms + 50ms},
        {"with no card data to write", readerTable(), false, 20ms},
        {"with one characteristic", {{kReaderService, {{kBlock1, kWrite}}}}, true, 20ms + 50ms},
        {"with one of the two writable", {{kReaderService, {{kBlock1, kWrite}, {kBlock2, read}}}}, true, 20ms + 50ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& reader = addReader(-60, c.table);
        startBackground(c.withData);
        ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
        const auto ended = advanceUntil([&] { return !linked(); }, 3s);
        EXPECT_EQ(ended, c.givenUpAfter);
        EXPECT_TRUE(reader.writes().empty());
        EXPECT_EQ(core->sendCount, 20);
        EXPECT_TRUE(history(reader.identifier()).empty());
        // The card is free again: scanning resumes 3 s after the link ended.
        moveOutOfRange(reader);
        advance(3s);
        EXPECT_TRUE(scanning());
        card->stopBackgroundRunning();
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
    core->discoveredPeripheral = somePeripheral();
    core->centralManagerDidDisconnectPeripheral(core->centralManager, core->discoveredPeripheral, std::nullopt);
    EXPECT_EQ(core->rssiHelper.rssArr, before);
}

TEST_F(BackgroundTest, AFailedConnectionRescansOneSecondLaterUnlessBackgroundRunningStoppedMeanwhile)
{
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped half a second after the failure" : "still running");
        auto& reader = addReader();
        reader.radio()->setNextConnectResponse({bt::BluetoothError::Code::connectionFailed, {}});
        startBackground();
        const auto failed = [&] { return core->discoveredPeripheral && !core->connectCheckFlag; };
        ASSERT_TRUE(advanceUntil(failed, 1s));
        EXPECT_TRUE(history(reader.identifier()).empty());
        EXPECT_FALSE(scanning());
        if (!stopped) {
            moveOutOfRange(reader); // so the restarted scan is not ended at once by a new link
            advance(1s - 1ms);
            EXPECT_FALSE(scanning());
            advance(1ms);
            EXPECT_TRUE(scanning());
        } else {
            advance(500ms);
            card->stopBackgroundRunning();
            // The restart armed before the stop must not bring the scan, and
            // with it the whole connect-and-write loop, back.
            for (int second = 0; second < 60; ++second) {
                advance(1s);
                ASSERT_FALSE(scanning()) << second;
                ASSERT_FALSE(linked()) << second;
            }
            EXPECT_TRUE(reader.writes().empty());
            EXPECT_FALSE(core->doScan);
        }
        card->stopBackgroundRunning();
        moveOutOfRange(reader);
        scheduler().runUntilIdle();
    }
}

TEST_F(BackgroundTest, AnAdapterReportWithBackgroundOffStopsTheScanAndCancelsTheConnection)
{
    addReader();
    startBackground();
    ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
    core->ud->set(QStringLiteral("bg_mode"), false);
    core->centralManagerDidUpdateState(core->centralManager);
    scheduler().runUntilIdle();
    EXPECT_FALSE(linked());
    EXPECT_FALSE(scanning());
    EXPECT_FALSE(core->doScan);
    EXPECT_TRUE(staysQuiet()) << "no restart without doScan";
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

// A ranging report restarts the scan while a reader is being written; a
// second reader heard then must wait, or the first link is left with no one
// to end it.
TEST_F(BackgroundTest, WhileAReaderIsBeingWrittenAnotherIsNotAccepted)
{
    auto& first = addReader();
    auto& second = addReader();
    moveOutOfRange(second);
    startBackground();
    ASSERT_TRUE(advanceUntil([&] { return !first.writes().empty(); }, 1s));

    // The first reader stays linked but is heard below its gate now, so the
    // new scan does not find it again before it hears the second.
    air->setSignalStrength(phone->identifier(), first.identifier(), -90);
    air->setSignalStrength(phone->identifier(), second.identifier(), -50);
    const loc::Beacon beacon{core->beaconRegion.proximityUUID(), 1, 2, loc::Beacon::Proximity::near, -50};
    core->locationManagerDidRangeBeacons(core->locationManager, {beacon}, core->beaconRegion);
    ASSERT_TRUE(scanning());
    scheduler().runUntilIdle(); // the new scan hears the second reader at once
    ASSERT_TRUE(core->discoveredPeripheral);
    EXPECT_EQ(core->discoveredPeripheral->identifier(), first.identifier());
    EXPECT_TRUE(second.radio()->connectedPeers().empty());

    card->stopBackgroundRunning();
    advance(10s);
    EXPECT_FALSE(linked());
    EXPECT_FALSE(scanning());
}

// Late reports of an earlier link (its disconnect or its failure), whether
// of some other reader or of the same reader before the card linked to it
// again, leave the link being written alone: its loop runs to the end, the
// card ends the link and scans again.
TEST_F(BackgroundTest, ReportsOfAnEarlierLinkLeaveTheCurrentLinkWriting)
{
    const std::optional<bt::BluetoothError> failure = bt::BluetoothError{bt::BluetoothError::Code::connectionFailed, {}};
    using Report = std::function<void(vlmmcard::MobileCardCore&)>;
    const auto disconnectOf = [](auto reader) -> Report {
        return [reader](vlmmcard::MobileCardCore& c) {
            c.centralManagerDidDisconnectPeripheral(c.centralManager, reader(c), std::nullopt);
        };
    };
    const auto failureOf = [&](auto reader) -> Report {
        return [reader, failure](vlmmcard::MobileCardCore& c) {
            c.centralManagerDidFailToConnect(c.centralManager, reader(c), failure);
        };
    };
    const auto another = [](vlmmcard::MobileCardCore&) { return somePeripheral(); };
    const auto same = [](vlmmcard::MobileCardCore& c) { return c.discoveredPeripheral; };
    const std::pair<const char*, Report> reports[] = {
        {"another reader's disconnect", disconnectOf(another)},
        {"another reader's failed connection", failureOf(another)},
        {"the same reader's disconnect of an earlier link", disconnectOf(same)},
        {"the same reader's failure of an earlier attempt", failureOf(same)},
    };
    for (const auto& [what, report] : reports) {
        SCOPED_TRACE(what);
        auto& reader = addReader();
        startBackground();
        ASSERT_TRUE(advanceUntil([&] { return !reader.writes().empty(); }, 1s));
        report(*core);
        EXPECT_TRUE(core->connectCheckFlag);
        ASSERT_TRUE(core->discoveredPeripheral);
        EXPECT_EQ(core->discoveredPeripheral->identifier(), reader.identifier());

        ASSERT_TRUE(advanceUntil([&] { return !linked(); }, 5s)) << "the card must still end the link";
        EXPECT_EQ(core->sendCount, 21);
        EXPECT_GE(reader.writes().size(), 42u);
        moveOutOfRange(reader);
        advance(3s);
        EXPECT_TRUE(scanning());
        card->stopBackgroundRunning();
        scheduler().runUntilIdle();
    }
}

// A reader without characteristics arms a give-up 1 s out. When it drops the
// link before that and the card connects to it again at once (the scan was
// restarted by a ranging report), the old give-up must leave the new link be:
// the new link ends only by its own give-up, a full 1 s after its discovery.
TEST_F(BackgroundTest, AGiveUpEndsOnlyTheLinkItWasArmedFor)
{
    auto& reader = addReader(-60, {{kReaderService, {}}});
    startBackground();
    ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
    // Heard below its gate for a while, so the restarted scan keeps running.
    air->setSignalStrength(phone->identifier(), reader.identifier(), -90);
    const loc::Beacon beacon{core->beaconRegion.proximityUUID(), 1, 2, loc::Beacon::Proximity::near, -50};
    core->locationManagerDidRangeBeacons(core->locationManager, {beacon}, core->beaconRegion);
    advance(500ms);
    ASSERT_TRUE(linked());
    reader.radio()->simulateGattDisconnection();
    ASSERT_TRUE(advanceUntil([&] { return !linked(); }, 10ms));
    air->setSignalStrength(phone->identifier(), reader.identifier(), -60);
    ASSERT_TRUE(advanceUntil([&] { return linked(); }, 200ms)) << "connected again from the running scan";
    EXPECT_EQ(advanceUntil([&] { return !linked(); }, 3s), Duration(20ms + 1s));
    card->stopBackgroundRunning();
}

// A reader heard again while its link is up (the ranging reports restart
// the scan) is accepted again on that same link: the give-up armed for the
// link still ends it on time.
TEST_F(BackgroundTest, AReaderFoundAgainOnItsLiveLinkKeepsItsGiveUp)
{
    addReader(-60, {{kReaderService, {}}});
    startBackground();
    ASSERT_TRUE(advanceUntil([&] { return linked(); }, 1s));
    advance(500ms);
    const loc::Beacon beacon{core->beaconRegion.proximityUUID(), 1, 2, loc::Beacon::Proximity::near, -50};
    core->locationManagerDidRangeBeacons(core->locationManager, {beacon}, core->beaconRegion);
    ASSERT_TRUE(scanning());
    scheduler().runUntilIdle(); // the new scan hears the reader at once
    ASSERT_FALSE(scanning()) << "accepted again";
    ASSERT_TRUE(linked());
    EXPECT_EQ(advanceUntil([&] { return !linked(); }, 3s), Duration(20ms + 1s - 500ms));
    card->stopBackgroundRunning();
}

// A radio may report a failed attempt late, after background running
// stopped: such a report arms no restart, so the loop stays off.
TEST_F(BackgroundTest, AFailureReportedAfterTheStopStartsNothing)
{
    const bt::BluetoothError failure{bt::BluetoothError::Code::connectionFailed, {}};
    auto& reader = addReader();
    reader.radio()->setNextConnectResponse(failure);
    startBackground();
    ASSERT_TRUE(advanceUntil([&] { return core->discoveredPeripheral && !core->connectCheckFlag; }, 1s));
    card->stopBackgroundRunning();
    scheduler().runUntilIdle();
    core->centralManagerDidFailToConnect(core->centralManager, core->discoveredPeripheral, failure);
    EXPECT_TRUE(staysQuiet());
    EXPECT_FALSE(core->doScan);
}

// A signal reading that failed (the platform says so, with its "no strength"
// value) is no evidence about the reader: only real readings are learned.
TEST_F(BackgroundTest, AFailedSignalReadingIsNotLearned)
{
    const std::optional<bt::BluetoothError> failed = bt::BluetoothError{bt::BluetoothError::Code::unlikelyError, {}};
    struct Case {
        const char* what;
        std::optional<int> goodReading; // before the failed one
        std::optional<qint64> learned;
    };
    const Case cases[] = {{"only a failed reading", std::nullopt, std::nullopt}, {"a good one, then a failed one", -45, 70}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeBackgroundCard();
        const auto reader = somePeripheral();
        core->discoveredPeripheral = reader;
        core->connectCheckFlag = true;
        core->sendCount = 1;
        if (c.goodReading) core->peripheralDidReadRSSI(*reader, *c.goodReading, std::nullopt);
        core->peripheralDidReadRSSI(*reader, 127, failed);
        core->centralManagerDidDisconnectPeripheral(core->centralManager, reader, std::nullopt);
        const auto learned = history(reader->identifier());
        if (c.learned) {
            ASSERT_EQ(learned.size(), 10u);
            EXPECT_EQ(learned[0], *c.learned);
        } else {
            EXPECT_TRUE(learned.empty());
        }
        scheduler().runUntilIdle();
    }
}
