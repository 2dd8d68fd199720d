/*
 * Tests of the card's advertising cycle on the CardTest fixture's virtual clock and simulated air.
 * They cover which adapter states let startAdvertising begin, the 0.3 s timer whose ticks
 * alternate the Mivo1 and Mivo2 advertisements, how each tick carries identifiers built on the
 * tick before, and what stop, restart, a second start and power loss do to the timer and the
 * alternation. Most tests start from makeReadyCard, move time with advance() and then read the
 * air's log and the core's fields directly.
 */
#include "CardFixture.h"

#include "vlmmcard/Errors.h"

using namespace cardtest;
using bt::ManagerState;
using vlmmcard::CardError;

namespace {

// The block-1 identifier text of kUid at 2024-05-17 13:45:<second>.
QString block1Text(int second)
{
    // arg pads the second to two digits with '0': 9 gives a text ending in 09, and 10 gives one
    // ending in 10.
    return QStringLiteral("0C22384E-5A0C-2238-0020-2405171345%1").arg(second, 2, 10, QLatin1Char('0'));
}

} // namespace

TEST_F(CardTest, StartThrowsTheErrorOfAnyStateButPoweredOnAndMakesNoTimer)
{
    // Each rejected adapter state is paired with the CardError case that startAdvertising must
    // throw. runUntilIdle delivers the simulated state report before each start.
    const std::pair<ManagerState, CardError::Case> states[] = {
        {ManagerState::resetting, CardError::Case::resetting},
        {ManagerState::unsupported, CardError::Case::unsupported},
        {ManagerState::unauthorized, CardError::Case::unauthorized},
        {ManagerState::poweredOff, CardError::Case::poweredOff},
        {ManagerState::unknown, CardError::Case::unknown},
    };
    makeReadyCard();
    for (const auto& [state, expected] : states) {
        SCOPED_TRACE(bt::toString(state).toStdString());
        SimulateAdapterState(state);
        scheduler().runUntilIdle();
        expectCardError([&] { card->startAdvertising(); }, expected);
        EXPECT_FALSE(core->mTimer);
    }
    // A raw value cast to ManagerState, outside the listed cases, makes start return false instead
    // of throwing, and still no timer is made.
    SimulateAdapterState(static_cast<ManagerState>(9));
    scheduler().runUntilIdle();
    EXPECT_FALSE(card->startAdvertising());
    EXPECT_FALSE(core->mTimer);

    // A new card has not heard the adapter's state yet.
    makeCard();
    // No runUntilIdle follows, so the power-on report is not delivered yet and start still throws.
    // The three seconds after that show no timer was left running to send.
    SimulatePowerOn();
    EXPECT_THROW(card->startAdvertising(), CardError);
    advance(3s);
    EXPECT_TRUE(air->log().empty());
}

// Six ticks, each 0.3 s apart. Each tick puts exactly one advertisement on the air, and each
// advertisement ends where the next one begins.
TEST_F(CardTest, TicksAlternateEveryThreeTenthsEachCarryingTheBuildOfTheTickBefore)
{
    makeReadyCard();
    ASSERT_TRUE(card->startAdvertising());
    EXPECT_FALSE(card->isAdvertising()) << "the start itself sends nothing";
    const QDateTime start = scheduler().now();
    QStringList block1s;
    for (int tick = 1; tick <= 6; ++tick) {
        advance(300ms);
        EXPECT_TRUE(card->isAdvertising());
        ASSERT_EQ(air->onAir().size(), 1u) << "one advertisement at a time";
    }
    const auto log = air->log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(advertisedNames(), QStringList({"Mivo1", "Mivo2", "Mivo1", "Mivo2", "Mivo1", "Mivo2"}));
    for (size_t i = 0; i < log.size(); ++i) {
        // Entry i starts 300·(i+1) ms after start: i = 0 gives 300 ms and i = 5 gives 1800 ms.
        EXPECT_EQ(log[i].start, start.addMSecs(300 * qint64(i + 1)));
        ASSERT_EQ(log[i].data.serviceUUIDs.size(), 1u);
        if (i + 1 < log.size()) {
            EXPECT_EQ(log[i].end, log[i + 1].start);
        }
    }
    // Tick k carries the build of tick k-1: the first from the start (:09),
    // the one at 1.5 s from the build at 1.2 s (:10).
    EXPECT_EQ(log[0].data.serviceUUIDs[0].toString(), block1Text(9));
    // Tick 2, at 0.9 s, carries the build from 0.6 s, which is still second 09.
    EXPECT_EQ(log[2].data.serviceUUIDs[0].toString(), block1Text(9));
    EXPECT_EQ(log[4].data.serviceUUIDs[0].toString(), block1Text(10));
    // Block 2 is checked only by its 16 raw bytes and by equality, never against a fixed text.
    EXPECT_EQ(log[1].data.serviceUUIDs[0].data().size(), 16);
    EXPECT_EQ(log[1].data.serviceUUIDs[0], log[3].data.serviceUUIDs[0]) << "builds at 0.3 and 0.9 s share a second";
    EXPECT_NE(log[1].data.serviceUUIDs[0], log[5].data.serviceUUIDs[0]) << "block 2 of the next second";

    // A second stop must be harmless. Afterwards mTimer still points to a timer, but that timer is
    // invalid, and nothing more is logged.
    card->stopAdvertising();
    card->stopAdvertising();
    advance(3s);
    EXPECT_EQ(air->log().size(), 6u);
    EXPECT_FALSE(core->mTimer->isValid());
}

TEST_F(CardTest, NothingIsSentBeforeCardDataAndNewDataShowsWithinTwoTicks)
{
    makeCard();
    scheduler().runUntilIdle();
    // Without card data the ticks send nothing, and isFirstPacketSended stays false, so the first
    // advertisement after data arrives is still Mivo1.
    EXPECT_TRUE(phone->publishedServices().empty()) << "services without a type are refused";
    ASSERT_TRUE(card->startAdvertising());
    advance(600ms);
    EXPECT_TRUE(air->log().empty());
    EXPECT_FALSE(card->isAdvertising());
    EXPECT_FALSE(core->isFirstPacketSended);

    advance(100ms);
    // Data set at 0.7 s is first read by the tick at 0.9 s, which only builds identifiers. The
    // tick at 1.2 s sends them, so new data shows within two ticks.
    card->setData(kUid, kMid, kWrappedKey);
    advance(200ms); // tick at 0.9 s: still skipped, builds the identifiers
    EXPECT_TRUE(air->log().empty());
    advance(300ms); // tick at 1.2 s
    EXPECT_EQ(advertisedNames(), QStringList({"Mivo1"}));
    EXPECT_EQ(air->log()[0].data.serviceUUIDs[0].toString(), block1Text(9));
}

TEST_F(CardTest, RestartGoesOnWithTheAlternationWhereItStood)
{
    makeReadyCard();
    card->startAdvertising();
    advance(300ms);
    card->stopAdvertising();
    EXPECT_TRUE(air->onAir().empty());
    // Stop keeps isFirstPacketSended set. The restarted cycle's first tick therefore sends Mivo2
    // instead of starting over at Mivo1, even after a second off.
    EXPECT_TRUE(core->isFirstPacketSended);
    advance(1s);
    card->startAdvertising();
    advance(300ms);
    EXPECT_EQ(advertisedNames(), QStringList({"Mivo1", "Mivo2"}));
}

TEST_F(CardTest, StartWhileAdvertisingStopsTheAdvertisementAndTheRunningTimerSendsAgain)
{
    makeReadyCard();
    card->startAdvertising();
    advance(300ms);
    const auto timer = core->mTimer;
    // A service added straight to the peripheral manager shows that the second start removes
    // published services as well as the advertisement, while keeping the same timer.
    core->peripheralManager.add(std::make_shared<bt::MutableService>(core->mivoOneUUID, false));
    EXPECT_TRUE(card->startAdvertising());
    EXPECT_FALSE(card->isAdvertising());
    EXPECT_TRUE(air->onAir().empty());
    EXPECT_TRUE(phone->publishedServices().empty());
    EXPECT_EQ(core->mTimer, timer);
    advance(300ms);
    EXPECT_EQ(advertisedNames(), QStringList({"Mivo1", "Mivo2"}));
}

// A second start before any advertisement is on the air replaces the timer:
// one cycle, one advertisement per 0.3 s.
TEST_F(CardTest, StartBeforeTheFirstTickKeepsASingleCycle)
{
    makeReadyCard();
    card->startAdvertising();
    advance(100ms);
    const auto first = core->mTimer;
    card->startAdvertising();
    // The replaced timer is invalid, so only the second one ticks. It started at 0.1 s, and by 1.3
    // s it has ticked at 0.4, 0.7, 1.0 and 1.3 s, which gives four entries.
    EXPECT_FALSE(first->isValid());
    advance(1200ms);
    const auto log = air->log();
    ASSERT_EQ(log.size(), 4u);
    // The advertisement still on the air has no end. value_or uses now + 300 ms for it, which
    // equals its start + 300 ms because it began at this very tick.
    for (const auto& t : log) EXPECT_EQ(t.end.value_or(scheduler().now().addMSecs(300)), t.start.addMSecs(300));
    EXPECT_EQ(advertisedNames(), QStringList({"Mivo1", "Mivo2", "Mivo1", "Mivo2"}));
}

TEST_F(CardTest, PowerOffWhileCyclingSilencesTheCardUntilTheFirstTickAfterPowerOn)
{
    makeReadyCard();
    card->startAdvertising();
    advance(450ms); // Mivo1 at 0.3 s
    SimulatePowerOff();
    EXPECT_TRUE(air->onAir().empty());
    advance(600ms); // ticks at 0.6 and 0.9 s refused
    EXPECT_FALSE(card->isAdvertising());
    // The timer keeps running through power off, so no new start is needed once power returns.
    EXPECT_TRUE(core->mTimer->isValid());
    EXPECT_EQ(air->log().size(), 1u);

    SimulatePowerOn();
    // runUntilIdle delivers the powered-on report, which publishes the blocks again in Mivo1,
    // Mivo2 order.
    scheduler().runUntilIdle();
    // The powered-on report adds the two current blocks as services again.
    const auto services = phone->publishedServices();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0]->uuid(), core->mivoOneUUID);
    EXPECT_EQ(services[1]->uuid(), core->mivoTwoUUID);
    EXPECT_FALSE(services[0]->isPrimary());

    advance(150ms); // tick at 1.2 s
    EXPECT_TRUE(card->isAdvertising());
    // The refused ticks still flipped the alternation (0.6: Mivo2, 0.9: Mivo1).
    EXPECT_EQ(advertisedNames(), QStringList({"Mivo1", "Mivo2"}));
}

TEST_F(CardTest, StopBeforeAnyStartIsHarmless)
{
    makeCard();
    card->stopAdvertising();
    card->stopAdvertising();
    // Stops before any start create no timer.
    EXPECT_FALSE(core->mTimer);
    EXPECT_FALSE(card->isAdvertising());
}

// Each case sets mivoTwoUUID directly before a tick. A skipped tick leaves isFirstPacketSended as
// it was, and a sent tick flips it.
TEST_F(CardTest, ATickSkipsOnlyWhenTheSecondIdentifierTextBeginsWithEightZeros)
{
    // The identifier is set just before the tick that looks at it; the tick
    // then builds both blocks again.
    const struct {
        const char* mivoTwo;
        bool skipped;
    } cases[] = {
        {"00000000-FFFF-FFFF-FFFF-FFFFFFFFFFFF", true},
        {"00000001-0000-0000-0000-000000000000", false},
        {"10000000-0000-0000-0000-000000000000", false},
    };
    makeReadyCard();
    ASSERT_TRUE(card->startAdvertising());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mivoTwo);
        // The log is cleared for each case so that every check sees only that case's tick.
        air->clearLog();
        const bool first = core->isFirstPacketSended;
        core->mivoTwoUUID = bt::BluetoothUUID::parse(QString::fromLatin1(c.mivoTwo));
        advance(300ms);
        EXPECT_EQ(air->log().empty(), c.skipped);
        EXPECT_EQ(core->isFirstPacketSended, c.skipped ? first : !first);
    }
}
