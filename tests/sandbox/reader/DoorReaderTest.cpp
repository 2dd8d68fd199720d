// The simulated door reader against a live card on the simulated air: the
// card runs the library's code with the sandbox bundle, the reader checks it
// with its own crypto and the sandbox reader settings.
#include "sandbox/reader/DoorReader.h"
#include "sandbox/reader/ReaderCrypto.h"

#include "MobileCardCore.h"

#include "platform/bluetooth/sim/AirLink.h"
#include "platform/location/sim/SimulatedLocationService.h"
#include "platform/foundation/Log.h"
#include "support/HostCard.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using sandbox::reader::DoorReader;
namespace bt = platform::bluetooth;
using namespace std::chrono_literals;

namespace {

// The card data every card in these tests holds; the reader's decoded cardNumber and mid are
// compared against these.
const QString kUid = QStringLiteral("1234567890123456");
const QString kMid = QStringLiteral("0123456789ABCDEF");

class DoorReaderTest : public ::testing::Test {
protected:
    // The sandbox bundle is selected in the constructor, before any card is built.
    DoorReaderTest() { env.useSandboxBundle(); }

    // A card on the phone, holding the test card data with the sandbox
    // bundle's own wrapped key, advertising.
    void startCard()
    {
        // runUntilIdle lets the new card finish its asynchronous start before data is set and
        // advertising begins.
        card = testsupport::makeHostCard(phone);
        env.scheduler().runUntilIdle();
        ASSERT_TRUE(card->setData(kUid, kMid));
        ASSERT_TRUE(card->startAdvertising());
    }

    // The same card in a host app with the background switch, always-location
    // authorisation and background running on: it connects to readers that
    // serve the reader service and writes its blocks into them.
    void startBackgroundCard()
    {
        // The info flag and the always-location authorisation are put in place before
        // makeHostCard, so the card is created with them.
        QVariantMap info = testsupport::TestEnvironment::sandboxInfo();
        info.insert(QStringLiteral("MobileCard Background Mode Activate"), true);
        env.setInfo(info);
        location->simulateAuthorizationChange(platform::location::AuthorizationStatus::authorizedAlways);
        card = testsupport::makeHostCard(phone, location);
        env.scheduler().runUntilIdle();
        ASSERT_TRUE(card->setData(kUid, kMid));
        ASSERT_TRUE(card->startBackgroundRunning());
    }

    // Starts from the sandbox file's configuration, whose mode is advertisement as the config test
    // shows, and replaces only the mode; the default is connection.
    static DoorReader::Config connecting(DoorReader::Mode mode = DoorReader::Mode::connection)
    {
        DoorReader::Config config = DoorReader::Config::sandbox();
        config.mode = mode;
        return config;
    }

    testsupport::TestEnvironment env;
    // The members are built in declaration order: phone and location need air, and card is
    // declared last so it is destroyed first.
    std::shared_ptr<bt::sim::Air> air = bt::sim::Air::create();
    std::shared_ptr<bt::sim::SimulatedRadio> phone = air->addDevice(QStringLiteral("phone"));
    std::shared_ptr<platform::location::sim::SimulatedLocationService> location =
        platform::location::sim::SimulatedLocationService::create(air, phone);
    std::unique_ptr<vlmmcard::MobileCard> card;
};

} // namespace

TEST_F(DoorReaderTest, AcceptsALiveCardEveryPairIncludingPairsAcrossASecond)
{
    platform::LogCapture log;
    DoorReader reader(air, DoorReader::Config::sandbox());
    env.scheduler().advanceBy(500ms); // builds at .5, .8, 1.1 s ...: some pairs straddle a second
    startCard();
    // Three seconds of advertising from 0.5 s on, at the 300 ms spacing given above.
    env.scheduler().advanceBy(3s);

    const auto& decisions = reader.decisions();
    ASSERT_EQ(decisions.size(), 5u); // ten advertisements, five pairs
    bool straddled = false;
    for (const auto& d : decisions) {
        EXPECT_TRUE(d.accepted) << d.reason.toStdString();
        EXPECT_EQ(d.cardNumber, kUid);
        EXPECT_EQ(d.mid, kMid);
        EXPECT_EQ(d.phone, phone->identifier());
        // A pair straddles a second when block 2's time is exactly one second after block 1's card
        // time; at least one pair must do so.
        straddled |= d.blockTwoTime == d.cardTime.addSecs(1);
    }
    EXPECT_TRUE(straddled);
    // One "accepted" log line per accepted decision.
    EXPECT_EQ(log.lines().filter(QStringLiteral("accepted card 1234567890123456")).size(), 5);
    for (const QString& line : log.lines()) {
        // No log line may contain the leading hex digits of the sandbox master key that the config
        // test reads from the sandbox file, in either case.
        EXPECT_FALSE(line.contains(QStringLiteral("687A9424"), Qt::CaseInsensitive)) << line.toStdString();
    }
}

TEST_F(DoorReaderTest, AReaderOnAnotherAirJoinedByALinkAcceptsTheCard)
{
    // The reader's air stands for another process's, joined by a local socket.
    QTemporaryDir dir;
    auto readerAir = bt::sim::Air::create();
    // The reader's air listens on a socket inside the temporary directory.
    bt::sim::AirLink readerLink(readerAir);
    ASSERT_TRUE(readerLink.listen(dir.filePath(QStringLiteral("air"))));
    bt::sim::AirLink phoneLink(air);
    phoneLink.connectTo(readerLink.serverPath());
    // The phone's side must be joined before the card starts, or its first advertisements would
    // not reach the reader's air.
    ASSERT_TRUE(testsupport::waitUntil([&] { return readerLink.peerCount() == 1; }));
    DoorReader reader(readerAir, DoorReader::Config::sandbox());

    startCard();
    // Each step: the card's next advertisement, its way through the socket,
    // then the reader's scan report at the same virtual instant.
    for (int step = 0; step < 8 && reader.acceptedCount() < 2; ++step) {
        const size_t sent = air->log().size();
        // Waits in real time until the reader's air has logged as many entries as the phone's air,
        // so the socket has delivered everything before virtual time moves on.
        ASSERT_TRUE(testsupport::waitUntil([&] { return readerAir->log().size() == sent; }));
        env.scheduler().runUntilIdle();
        // One advertisement interval, the 300 ms spacing of the card's builds.
        env.scheduler().advanceBy(300ms);
    }
    EXPECT_EQ(reader.rejectedCount(), 0u);
    ASSERT_EQ(reader.acceptedCount(), 2u);
    EXPECT_EQ(reader.decisions()[0].cardNumber, kUid);
    EXPECT_EQ(reader.decisions()[0].mid, kMid);
    // On its own air the reader sees the phone as a mirror device, so the decision names the
    // mirror's identifier rather than phone's.
    EXPECT_EQ(reader.decisions()[0].phone, readerLink.mirrorDevices().at(0)->identifier());
}

TEST_F(DoorReaderTest, AReaderWithAnotherMasterKeyOrMaskRejectsTheCard)
{
    DoorReader::Config otherKey = DoorReader::Config::sandbox();
    otherKey.name = QStringLiteral("other key");
    // Only the master key differs from the sandbox configuration.
    otherKey.masterKey = QByteArray::fromHex("00CF3BA3E3CC6CC2887CA4115725F521");
    DoorReader::Config otherMask = DoorReader::Config::sandbox();
    otherMask.name = QStringLiteral("other mask");
    // Only the mask differs: 0xFF against the sandbox file's 165.
    otherMask.mask = 0xFF;
    DoorReader wrongKey(air, otherKey);
    DoorReader wrongMask(air, otherMask);
    DoorReader right(air, DoorReader::Config::sandbox());
    startCard();
    // 1200 ms covers two pairs, so each reader makes two decisions.
    env.scheduler().advanceBy(1200ms);

    // Both wrong readers read the card number from block 1 but fail on block 2, while the right
    // reader on the same air accepts both pairs.
    for (const DoorReader* reader : {&wrongKey, &wrongMask}) {
        ASSERT_EQ(reader->decisions().size(), 2u);
        EXPECT_EQ(reader->acceptedCount(), 0u);
        EXPECT_EQ(reader->decisions()[0].reason, QStringLiteral("block 2 does not match"));
        EXPECT_EQ(reader->decisions()[0].cardNumber, kUid) << "block 1 is in the clear";
    }
    EXPECT_EQ(right.acceptedCount(), 2u);
}

TEST_F(DoorReaderTest, ReplayedBlocksOutsideTheToleranceAreRejected)
{
    DoorReader reader(air, DoorReader::Config::sandbox());
    startCard();
    // 600 ms gives one full pair, accepted.
    env.scheduler().advanceBy(600ms);
    ASSERT_EQ(reader.acceptedCount(), 1u);
    card->stopAdvertising();
    // The advertisements heard so far, kept for replay.
    const auto captured = air->log();

    // Someone replays the pair 10 s later.
    env.scheduler().advanceBy(10s);
    auto replayer = air->addDevice(QStringLiteral("replayer"));
    const auto set = replayer->createAdvertisingSet();
    // Each captured advertisement is resent 300 ms apart, so block 1 and block 2 pair up again.
    for (const auto& t : captured) {
        ASSERT_TRUE(replayer->startAdvertising(set, t.data));
        env.scheduler().advanceBy(300ms);
    }
    // The original decision plus the replayed pair, which is rejected with the measured offset in
    // its reason.
    ASSERT_EQ(reader.decisions().size(), 2u);
    EXPECT_FALSE(reader.decisions()[1].accepted);
    EXPECT_EQ(reader.decisions()[1].reason, QStringLiteral("card time is 10 s off the reader's clock"));
}

TEST_F(DoorReaderTest, BlocksAreReadLeastSignificantOctetFirstAndPairedInOrder)
{
    DoorReader reader(air, DoorReader::Config::sandbox());
    auto advertiser = air->addDevice(QStringLiteral("advertiser"));
    const auto set = advertiser->createAdvertisingSet();
    // Turns 16 bytes into a UUID, the form in which blocks travel in an advertisement.
    const auto uuid = [](const char* hex) { return *bt::BluetoothUUID::fromBytes(QByteArray::fromHex(hex)); };
    // A lone block 2, a block 1 with a time that is no time, then its block 2.
    ASSERT_TRUE(advertiser->startAdvertising(set, {QStringLiteral("Mivo2"), {uuid("00112233445566778899AABBCCDDEEFF")}}));
    env.scheduler().advanceBy(300ms);
    // A block 1 whose time field is not a valid time.
    ASSERT_TRUE(advertiser->startAdvertising(set, {QStringLiteral("Mivo1"), {uuid("0C22384E5A0C22380020241399999999")}}));
    env.scheduler().advanceBy(300ms);
    ASSERT_TRUE(advertiser->startAdvertising(set, {QStringLiteral("Mivo2"), {uuid("00112233445566778899AABBCCDDEEFF")}}));
    env.scheduler().advanceBy(300ms);
    ASSERT_EQ(reader.decisions().size(), 1u);
    const auto& d = reader.decisions()[0];
    // The decision keeps block 1 exactly as sent.
    EXPECT_EQ(d.block1, QByteArray::fromHex("0C22384E5A0C22380020241399999999"));
    // The card number is filled in even though the rejection is for the time.
    EXPECT_EQ(d.cardNumber, kUid);
    EXPECT_EQ(d.reason, QStringLiteral("block 1 holds no valid time"));
}

TEST_F(DoorReaderTest, ForgetsEachBlockOneWhoseBlockTwoDidNotComeWithinThePairWindow)
{
    DoorReader reader(air, DoorReader::Config::sandbox());
    const auto block1 = *bt::BluetoothUUID::fromBytes(QByteArray::fromHex("0C22384E5A0C22380020240517134509"));
    // Each helper phone advertises block 1 alone for 100 ms and then leaves the air.
    auto sendsBlockOneOnly = [&](int n) {
        auto advertiser = air->addDevice(QStringLiteral("phone%1").arg(n));
        const auto set = advertiser->createAdvertisingSet();
        ASSERT_TRUE(advertiser->startAdvertising(set, {QStringLiteral("Mivo1"), {block1}}));
        env.scheduler().advanceBy(100ms);
        air->removeDevice(advertiser->identifier());
    };
    for (int n = 0; n < 8; ++n) sendsBlockOneOnly(n);
    // Eight block 1s wait, none with a block 2.
    EXPECT_EQ(reader.unfinishedPairs(), 8u);
    // Once the pair window has passed, all eight are gone; the ninth block 1 is the only one left.
    env.scheduler().advanceBy(DoorReader::pairWindow);
    sendsBlockOneOnly(8);
    EXPECT_EQ(reader.unfinishedPairs(), 1u);
}

// Block 1s are forgotten oldest first; one heard again (the reader hears an
// advertisement every 100 ms while it stays on the air) is the newest again.
TEST_F(DoorReaderTest, ABlockOneHeardAgainStartsItsWindowOverAndStillPairs)
{
    DoorReader reader(air, DoorReader::Config::sandbox());
    const auto block = [](const char* hex) { return *bt::BluetoothUUID::fromBytes(QByteArray::fromHex(hex)); };
    auto staying = air->addDevice(QStringLiteral("staying"));
    const auto set = staying->createAdvertisingSet();
    ASSERT_TRUE(staying->startAdvertising(set, {QStringLiteral("Mivo1"), {block("0C22384E5A0C22380020240517134509")}}));
    env.scheduler().runUntilIdle();
    auto leaving = air->addDevice(QStringLiteral("leaving"));
    ASSERT_TRUE(leaving->startAdvertising(leaving->createAdvertisingSet(),
                                          {QStringLiteral("Mivo1"), {block("0C22384E5A0C22380020240517134509")}}));
    // The leaving phone is heard for 100 ms only, then removed.
    env.scheduler().advanceBy(100ms);
    air->removeDevice(leaving->identifier());
    EXPECT_EQ(reader.unfinishedPairs(), 2u);

    // Half a second past the window, the leaving phone's block 1 has expired, while the staying
    // phone, heard every 100 ms, has restarted its window each time.
    env.scheduler().advanceBy(DoorReader::pairWindow + 500ms);
    EXPECT_EQ(reader.unfinishedPairs(), 1u) << "the phone that left is forgotten behind the one still heard";
    ASSERT_TRUE(staying->startAdvertising(set, {QStringLiteral("Mivo2"), {block("00112233445566778899AABBCCDDEEFF")}}));
    env.scheduler().runUntilIdle();
    ASSERT_EQ(reader.decisions().size(), 1u);
    EXPECT_EQ(reader.decisions()[0].phone, staying->identifier());
    // The block 2 bytes are arbitrary, so the pair is rejected, yet it is paired with the staying
    // phone's block 1.
    EXPECT_EQ(reader.decisions()[0].reason, QStringLiteral("block 2 does not match"));
    // Pairing uses up the waiting block 1.
    EXPECT_EQ(reader.unfinishedPairs(), 0u);
}

TEST_F(DoorReaderTest, KeepsOnlyTheMostRecentDecisionsButCountsThemAll)
{
    DoorReader reader(air, DoorReader::Config::sandbox());
    auto advertiser = air->addDevice(QStringLiteral("advertiser"));
    const auto set = advertiser->createAdvertisingSet();
    platform::LogCapture quiet;
    // Five more pairs than the reader keeps, so the oldest five must be dropped.
    const size_t pairs = DoorReader::decisionCapacity + 5;
    for (size_t i = 0; i < pairs; ++i) {
        // Card numbers that are not decimal: every pair is a rejection, told
        // apart by its number.
        QByteArray block1 = QByteArray::fromHex("FFFFFFFFFFFFFFFF0020240517134509");
        // The pair index goes big-endian into the first two bytes; the remaining FF bytes of the
        // card-number field keep it non-decimal.
        block1[0] = char(i >> 8);
        block1[1] = char(i);
        ASSERT_TRUE(advertiser->startAdvertising(set, {QStringLiteral("Mivo1"), {*bt::BluetoothUUID::fromBytes(block1)}}));
        env.scheduler().advanceBy(300ms);
        ASSERT_TRUE(advertiser->startAdvertising(
            set, {QStringLiteral("Mivo2"), {*bt::BluetoothUUID::fromBytes(QByteArray(16, '\x11'))}}));
        env.scheduler().advanceBy(300ms);
    }
    ASSERT_EQ(reader.decisions().size(), DoorReader::decisionCapacity);
    EXPECT_EQ(reader.rejectedCount(), pairs);
    EXPECT_EQ(reader.acceptedCount(), 0u);
    // The oldest kept pair is index 5, hence 0005.
    EXPECT_EQ(reader.decisions().front().block1.left(2), QByteArray::fromHex("0005")) << "the oldest five are gone";
    // The newest is index pairs - 1 = capacity + 4 = 0x03EC = 1004, so this check only holds with
    // a capacity of 1000.
    EXPECT_EQ(reader.decisions().back().block1.left(2), QByteArray::fromHex("03EC"));
    // Clearing resets the counters along with the list.
    reader.clearDecisions();
    EXPECT_EQ(reader.rejectedCount(), 0u);
}

TEST(DoorReaderCrypto, DerivesTheCardKeyAndOpensAKnownBlockTwo)
{
    // Same vectors as the card library's known answers, made with the openssl
    // command line (see tests/vlmmcard/PayloadTest.cpp).
    const QByteArray master = QByteArray::fromHex("00CF3BA3E3CC6CC2887CA4115725F521");
    // Master key, mask 0x3C and the first eight bytes of block 1 go in.
    const auto key = sandbox::reader::cardKey(master, 0x3C, QByteArray::fromHex("0C22384E5A0C2238"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->toHex(), QByteArray("9137b176718ba597f617f8348faa9406"));
    // The second input matches the last eight bytes of the plaintext below.
    const auto opener = sandbox::reader::blockTwoKey(*key, QByteArray::fromHex("0020240517134509"));
    ASSERT_TRUE(opener);
    EXPECT_EQ(opener->toHex(), QByteArray("e8ac103ba67b83a524032a1147027406"));
    EXPECT_EQ(sandbox::reader::aesDecryptBlock(*opener, QByteArray::fromHex("3e88599619d4cc4f5221edde75b7a561")),
              QByteArray::fromHex("0123456789ABCDEF0020240517134509"));
    // A 15-byte key is refused and yields no block.
    EXPECT_FALSE(sandbox::reader::aesEncryptBlock(QByteArray(15, 'k'), QByteArray(16, 'd')));
}

TEST(DoorReaderConfig, LoadsTheSandboxFileAndRefusesMalformedOnes)
{
    const auto sandbox = DoorReader::Config::load(DoorReader::Config::sandboxConfigPath());
    ASSERT_TRUE(sandbox);
    EXPECT_EQ(sandbox->masterKey, QByteArray::fromHex("6852AADA7C8083FED654ECAF3BEF5E50"));
    EXPECT_EQ(sandbox->mask, 165);
    EXPECT_EQ(sandbox->tolerance, 5s);
    // The sandbox file reads in advertisement mode, which is why the connection tests use
    // connecting().
    EXPECT_EQ(sandbox->mode, DoorReader::Mode::advertisement);
    EXPECT_FALSE(sandbox->endLinkAfterPairs);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reader.plist"));
    const QVariantMap good{{QStringLiteral("CardMasterKey"), QStringLiteral("6852AADA7C8083FED654ECAF3BEF5E50")},
                           {QStringLiteral("CardDiversificationMask"), 165}};
    // Each entry replaces or adds one key in the good map, so every failure has a single cause.
    const std::pair<QString, QVariant> broken[] = {
        {QStringLiteral("CardMasterKey"), QStringLiteral("68AFE7E7E2F6A6762151AA3D733864")},  // 15 bytes
        {QStringLiteral("CardMasterKey"), QStringLiteral("686L4887O940M724H2D2P7GN636G75SP")}, // not hexadecimal
        {QStringLiteral("CardDiversificationMask"), 256},
        {QStringLiteral("CardDiversificationMask"), QStringLiteral("165")},
        {QStringLiteral("TimeToleranceSeconds"), -1},
        {QStringLiteral("ReaderMode"), QStringLiteral("Connection")},
        {QStringLiteral("ReaderMode"), 1},
        {QStringLiteral("EndLinkAfterPairs"), 0},
        {QStringLiteral("EndLinkAfterPairs"), QStringLiteral("3")},
    };
    ASSERT_TRUE(platform::plist::writeFileAtomically(path, good));
    EXPECT_TRUE(DoorReader::Config::load(path));
    // "both" as the mode together with a positive EndLinkAfterPairs is accepted.
    QVariantMap connecting = good;
    connecting.insert(QStringLiteral("ReaderMode"), QStringLiteral("both"));
    connecting.insert(QStringLiteral("EndLinkAfterPairs"), 3);
    ASSERT_TRUE(platform::plist::writeFileAtomically(path, connecting));
    const auto both = DoorReader::Config::load(path);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->mode, DoorReader::Mode::both);
    EXPECT_EQ(both->endLinkAfterPairs, 3);
    for (const auto& [key, value] : broken) {
        QVariantMap map = good;
        map.insert(key, value);
        ASSERT_TRUE(platform::plist::writeFileAtomically(path, map));
        QString error;
        // Every refused file also gives a non-empty error text.
        EXPECT_FALSE(DoorReader::Config::load(path, &error)) << key.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    // A missing file is refused as well.
    EXPECT_FALSE(DoorReader::Config::load(dir.filePath(QStringLiteral("missing.plist"))));
}

TEST_F(DoorReaderTest, TheModeSaysWhetherTheReaderScansServesTheReaderServiceOrBoth)
{
    const std::tuple<DoorReader::Mode, bool, bool> modes[] = {
        {DoorReader::Mode::advertisement, true, false},
        {DoorReader::Mode::connection, false, true},
        {DoorReader::Mode::both, true, true},
    };
    for (const auto& [mode, scans, serves] : modes) {
        // The trace names the mode in any failure inside this iteration.
        SCOPED_TRACE(static_cast<int>(mode));
        DoorReader reader(air, connecting(mode));
        EXPECT_EQ(reader.isScanning(), scans);
        EXPECT_EQ(reader.isServing(), serves);
        // Powering off stops the service; after power on, start() must bring it back as the mode
        // requires.
        reader.radio()->simulatePowerOff();
        EXPECT_FALSE(reader.isServing());
        reader.radio()->simulatePowerOn();
        EXPECT_TRUE(reader.start());
        EXPECT_EQ(reader.isServing(), serves);
    }
}

TEST_F(DoorReaderTest, AcceptsTheBlocksACardWritesOverAConnectionAndLogsThatWay)
{
    platform::LogCapture log;
    DoorReader reader(air, connecting(DoorReader::Mode::both));
    startBackgroundCard();
    // In both mode the card is also advertising, so decisions arrive both by connection and by
    // scan.
    ASSERT_TRUE(card->startAdvertising());
    env.scheduler().advanceBy(1s);

    size_t written = 0;
    size_t advertised = 0;
    for (const auto& d : reader.decisions()) {
        EXPECT_TRUE(d.accepted) << d.reason.toStdString();
        EXPECT_EQ(d.cardNumber, kUid);
        EXPECT_EQ(d.mid, kMid);
        EXPECT_EQ(d.phone, phone->identifier());
        (d.byConnection ? written : advertised) += 1;
    }
    EXPECT_GE(written, 21u) << "the card writes 21 pairs before it ends the link";
    EXPECT_GE(advertised, 1u);
    // Only lines for accepted card 1234567890123456 at this reader.
    const QStringList lines = log.lines().filter(QStringLiteral("DoorReader sandbox door: accepted card 1234567890123456"));
    // Lines that name the connection path must match the written count exactly.
    EXPECT_EQ(size_t(lines.filter(QStringLiteral(" by connection (mid 0123456789ABCDEF")).size()), written);
    EXPECT_EQ(size_t(lines.size()), written + advertised) << "one line per decision";
}

TEST_F(DoorReaderTest, WrittenBlocksThatDoNotOpenAreRejectedByConnection)
{
    platform::LogCapture log;
    DoorReader::Config otherMask = connecting();
    otherMask.mask = 0xFF;
    DoorReader reader(air, otherMask);
    startBackgroundCard();
    // The background card writes its blocks over the connection, and with the wrong mask they do
    // not open.
    env.scheduler().advanceBy(1s);
    ASSERT_FALSE(reader.decisions().empty());
    EXPECT_EQ(reader.acceptedCount(), 0u);
    EXPECT_EQ(reader.decisions()[0].reason, QStringLiteral("block 2 does not match"));
    EXPECT_TRUE(reader.decisions()[0].byConnection);
    EXPECT_TRUE(log.contains(QStringLiteral("DoorReader sandbox door: rejected card 1234567890123456 by connection: "
                                            "block 2 does not match")));
}

// A reader that ends the link after two pairs: the card takes that for a
// reader it met too far away and learns a stricter threshold for it.
TEST_F(DoorReaderTest, AReaderThatEndsTheLinkEarlyTeachesTheCardItsThreshold)
{
    DoorReader::Config config = connecting();
    config.endLinkAfterPairs = 2;
    DoorReader reader(air, config);
    // The reader is heard at -52 dBm, which is the input to the threshold the card learns.
    air->setSignalStrength(phone->identifier(), reader.radio()->identifier(), -52);
    startBackgroundCard();
    env.scheduler().advanceBy(1s);
    ASSERT_EQ(reader.acceptedCount(), 2u);
    // The card keys what it learns by the reader's identifier, in upper case without braces.
    const QString id = reader.radio()->identifier().toString(QUuid::WithoutBraces).toUpper();
    std::vector<qint64> learned;
    // The last helper entry holding this id supplies the learned values.
    for (const auto& entry : vlmmcard::MobileCardCore::of(*card).rssiHelper.rssArr)
        if (entry.count(id)) learned = entry.at(id);
    ASSERT_FALSE(learned.empty());
    EXPECT_EQ(learned[0], 75) << "25 - (-52) = 77, kept within 65..75";
}
