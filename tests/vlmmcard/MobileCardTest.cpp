/*
 * Exercises MobileCard through the CardTest fixture: how setData checks the card number and mid,
 * chooses between a bundle key and an argument key, and stores the per-card key; where that key
 * and its settings are read from; how the proximity level is persisted; which bundle switch wires
 * the central and location delegates; the initial field values; and the shared instance. Tests
 * build a card with makeCard() and inspect its state through core. setData either returns a bool
 * or throws a MobileCardError, and outcome() folds both into one comparable string. Several tests
 * rewrite the bundle with env.setInfo(testInfo(...)) before makeCard so the new card reads the new
 * settings.
 */
#include "CardFixture.h"

#include "vlmmcard/Errors.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <QTemporaryDir>
#include <QThread>

using namespace cardtest;
using vlmmcard::DataError;
using vlmmcard::KeyError;
using vlmmcard::MobileCard;
using Proximity = vlmmcard::MobileCard::Proximity;

namespace {

// The outcome of one setData call: the error case's text form, or "true".
QString outcome(const std::function<bool()>& call)
{
    // Catching the common base covers KeyError and DataError alike; any other exception propagates
    // and fails the test.
    try {
        return call() ? QStringLiteral("true") : QStringLiteral("false");
    } catch (const vlmmcard::MobileCardError& e) {
        return e.textForm();
    }
}

// The per-card key of kUid under kMasterKey and kMask: one AES-128 block
// encryption of the diversification block 0C22384E5A0C2238 1C043018301C0430
// (uid bytes, then bitReverse(u[7-k]) AND 3C):
//   printf 0C22384E5A0C22381C043018301C0430 | xxd -r -p |
//     openssl enc -aes-128-ecb -K 000102030405060708090A0B0C0D0E0F -nopad | xxd -p
const QString kMkey = QStringLiteral("9137b176718ba597f617f8348faa9406");

} // namespace

TEST_F(CardTest, SetDataChecksSizeThenFormatInOrderAndStoresNothingOnAnIdentifierError)
{
    makeCard();
    const std::optional<QString> none;
    // The checks run in a fixed order: both lengths first (an absent value counts as a wrong
    // length), then the card number as hex, then as decimal, then the mid as hex. So
    // 123456789012345A, which is hex but not decimal, reports invalidDataNumberFormat even when
    // the mid is bad too.
    const struct {
        std::optional<QString> uid;
        std::optional<QString> mid;
        const char* expected;
    } cases[] = {
        {QStringLiteral("123456789012345"), kMid, "invalidDataSize"},
        {QStringLiteral("12345678901234567"), kMid, "invalidDataSize"},
        {none, kMid, "invalidDataSize"},
        {kUid, QStringLiteral("0123456789abcde"), "invalidDataSize"},
        {kUid, QStringLiteral("0123456789abcdef0"), "invalidDataSize"},
        {kUid, none, "invalidDataSize"},
        {QStringLiteral("12345zz"), QStringLiteral("G"), "invalidDataSize"},      // length comes first
        {QStringLiteral("12345678901234GH"), kMid, "invalidDataFormat"},
        {QStringLiteral("123456789012345A"), kMid, "invalidDataNumberFormat"},
        {QStringLiteral("123456789012345A"), QStringLiteral("0123456789abcdeG"), "invalidDataNumberFormat"},
        {kUid, QStringLiteral("0123456789abcdeG"), "invalidDataFormat"},
        {QStringLiteral("123456789012345\n"), kMid, "invalidDataFormat"},          // no trailing line break
        {kUid, QStringLiteral("0123456789abcde\n"), "invalidDataFormat"},
        {QStringLiteral("１２３４５６７８９０１２３４５６"), kMid, "invalidDataFormat"}, // full-width digits
        // Lengths count characters: U+1D7CE (a digit outside the basic plane)
        // is one character in two UTF-16 units.
        {QStringLiteral("123456789012345\U0001D7CE"), kMid, "invalidDataFormat"},
        {QStringLiteral("12345678901234\U0001D7CE"), kMid, "invalidDataSize"},
        {kUid, QStringLiteral("0123456789abcde\U0001D7CE"), "invalidDataFormat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid.value_or("<none>").toStdString() + " / " + c.mid.value_or("<none>").toStdString());
        EXPECT_EQ(outcome([&] { return card->setData(c.uid, c.mid, kWrappedKey); }), QString::fromLatin1(c.expected));
        // The same card is reused for every case, so these checks also show that no rejected call
        // left anything stored.
        EXPECT_FALSE(core->_uid.has_value());
        EXPECT_FALSE(core->_mid.has_value());
        EXPECT_FALSE(core->_mkey.has_value());
    }
}

TEST_F(CardTest, SetDataStoresTheHexCardNumberTheMidAsGivenAndThePerCardKey)
{
    makeCard();
    // The mid is stored with its mixed case intact, while the card number is stored as its hex
    // bytes (12 → 0C, 34 → 22, and so on).
    EXPECT_TRUE(card->setData(kUid, QStringLiteral("0123456789AbCdEf"), kWrappedKey));
    EXPECT_EQ(core->_uid, QStringLiteral("0C22384E5A0C2238"));
    EXPECT_EQ(core->_mid, QStringLiteral("0123456789AbCdEf"));
    EXPECT_EQ(core->_mkey, kMkey);
    EXPECT_TRUE(card->setData(QStringLiteral("9999999999999999"), kMid, kWrappedKey));
    EXPECT_EQ(core->_uid, QStringLiteral("6363636363636363"));
    // The per-card key is one AES block written as 32 lower-case hex digits.
    EXPECT_EQ(core->_mkey->size(), 32);
    EXPECT_EQ(*core->_mkey, core->_mkey->toLower());
}

TEST_F(CardTest, ExactlyOneKeySourceIsUsedAndAKeyErrorKeepsTheNewIdentifiersAndTheOldKey)
{
    // An empty string or a non-text entry counts as no key, whether it is the argument or the
    // bundle entry; two usable keys give duplicate, and none gives notFound.
    const struct {
        QVariant bundleKey; // invalid: no entry
        std::optional<QString> argument;
        const char* expected;
    } cases[] = {
        {QVariant(), kWrappedKey, "true"},
        {kWrappedKey, std::nullopt, "true"},
        {kWrappedKey, QString(), "true"}, // an empty argument is no key
        {QString(), kWrappedKey, "true"}, // nor is an empty entry
        {kWrappedKey, kWrappedKey, "duplicate"},
        {QVariant(), std::nullopt, "notFound"},
        {QVariant(), QString(), "notFound"},
        {QVariant(42), std::nullopt, "notFound"},    // an entry that is not text counts as absent
        {QVariant(42), kWrappedKey, "true"},
        {QVariant(true), QString(), "notFound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        QVariantMap extra;
        if (c.bundleKey.isValid()) extra.insert(QStringLiteral("Mobile Card Key"), c.bundleKey);
        // Each case gets a new card that reads a bundle with or without the entry.
        env.setInfo(testInfo(extra));
        makeCard();
        EXPECT_EQ(outcome([&] { return card->setData(kUid, kMid, c.argument); }), QString::fromLatin1(c.expected));
        // The identifiers are stored even when the key lookup throws, so they are set before the
        // key is resolved.
        EXPECT_EQ(core->_uid, QStringLiteral("0C22384E5A0C2238"));
        EXPECT_EQ(core->_mid, kMid);
        if (QString::fromLatin1(c.expected) == QStringLiteral("true")) EXPECT_EQ(core->_mkey, kMkey);
        else EXPECT_FALSE(core->_mkey.has_value());
    }

    // After good data, a key error replaces the identifiers but keeps the key.
    env.setInfo(testInfo({{QStringLiteral("Mobile Card Key"), kWrappedKey}}));
    makeCard();
    // With no key argument the bundle entry is the only source, so this call succeeds.
    ASSERT_TRUE(card->setData(kUid, kMid));
    // Giving an argument key as well as the bundle entry throws duplicate; the new identifiers
    // still replace the old ones, while _mkey keeps the key derived for kUid.
    EXPECT_THROW(card->setData(QStringLiteral("9999999999999999"), QStringLiteral("FEDCBA9876543210"), kWrappedKey),
                 KeyError);
    EXPECT_EQ(core->_uid, QStringLiteral("6363636363636363"));
    EXPECT_EQ(core->_mid, QStringLiteral("FEDCBA9876543210"));
    EXPECT_EQ(core->_mkey, kMkey);
}

// A host app's card reads its key and the settings that unwrap it and derive
// from it in its own bundle, whatever the process's main bundle holds.
TEST_F(CardTest, TheCardKeyAndItsSettingsComeFromTheCardsOwnBundle)
{
    QTemporaryDir hostDir;
    ASSERT_TRUE(platform::plist::writeFileAtomically(hostDir.filePath(QStringLiteral("Info.plist")),
                                                     testInfo({{QStringLiteral("Mobile Card Key"), kWrappedKey}})));
    // The process bundle gets a different wrap key and mask 0xFF; had the card used them, neither
    // the unwrap nor the derivation would give kMkey.
    env.setInfo({{QStringLiteral("CardKeyWrapKey"), QStringLiteral("OtherWrapKey16ch")},
                 {QStringLiteral("CardDiversificationMask"), 0xFF}});
    // The second argument is the card's own bundle, which points at the temporary Info.plist
    // holding the key and the test settings.
    makeCard(true, std::make_shared<const platform::Bundle>(hostDir.path()));
    EXPECT_TRUE(card->setData(kUid, kMid));
    EXPECT_EQ(core->_mkey, kMkey);
}

TEST_F(CardTest, AKeyThatDoesNotUnwrapIsNoErrorButLeavesAnEmptyPerCardKey)
{
    makeCard();
    platform::LogCapture log;
    // Text that is not base64 still returns true; the failure shows only as an empty (not absent)
    // _mkey.
    EXPECT_TRUE(card->setData(kUid, kMid, QStringLiteral("not base64!")));
    EXPECT_EQ(core->_mkey, QString());
    // Sixteen zero bytes decode as base64 but do not unwrap to a usable key, and give the same
    // result.
    EXPECT_TRUE(card->setData(kUid, kMid, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==")));
    EXPECT_EQ(core->_mkey, QString());
    // Unwrap failures may write console lines, but none of them may contain the wrap key.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(kWrapKey)) << line.toStdString();
}

TEST_F(CardTest, ProximityLevelIsPersistedAndAnyOtherStoredValueReadsNear)
{
    makeCard();
    // The level is kept in this UserDefaults suite under proximityLevel; with nothing stored, the
    // card reads near.
    auto suite = platform::UserDefaults::suite(QStringLiteral("volmera.mcardsdk.repo"));
    EXPECT_EQ(card->proximityLevel(), Proximity::near);
    card->setProximityLevel(Proximity::far);
    // far is written as the integer 2, the same raw value proximityFromRaw reads back.
    EXPECT_EQ(suite->object(QStringLiteral("proximityLevel")), QVariant::fromValue<qint64>(2));
    EXPECT_EQ(card->proximityLevel(), Proximity::far);

    // Raw 0, 1 and 2 map to near, middle and far. Any other number, and any text that does not
    // convert to one of those, reads as near; the text "1" converts to 1 and so reads middle.
    const std::pair<QVariant, Proximity> stored[] = {
        {QVariant::fromValue<qint64>(0), Proximity::near},   {QVariant::fromValue<qint64>(1), Proximity::middle},
        {QVariant::fromValue<qint64>(2), Proximity::far},    {QVariant::fromValue<qint64>(3), Proximity::near},
        {QVariant::fromValue<qint64>(7), Proximity::near},   {QVariant::fromValue<qint64>(-1), Proximity::near},
        {QStringLiteral("1"), Proximity::middle},            {QStringLiteral("far"), Proximity::near},
    };
    for (const auto& [value, level] : stored) {
        suite->set(QStringLiteral("proximityLevel"), value);
        EXPECT_EQ(card->proximityLevel(), level) << value.toString().toStdString();
    }
    // proximityFromRaw itself reports 3 as no level; the near fallback comes from proximityLevel.
    EXPECT_FALSE(vlmmcard::MobileCardCore::proximityFromRaw(3).has_value());
}

TEST_F(CardTest, WithoutItsSuiteTheCardReadsNearAndIgnoresWrites)
{
    // The card is made without its suite, so the write is dropped and the suite never gains the
    // key.
    makeCard(/*suite=*/false);
    card->setProximityLevel(Proximity::far);
    EXPECT_EQ(card->proximityLevel(), Proximity::near);
    EXPECT_FALSE(platform::UserDefaults::suite(QStringLiteral("volmera.mcardsdk.repo"))->contains("proximityLevel"));
}

TEST_F(CardTest, OnlyTheBackgroundSwitchLetsCentralAndLocationCallbacksReachTheCard)
{
    // Only the boolean true turns background mode on; the text YES and the integer 1 leave it off.
    const std::pair<QVariant, bool> switches[] = {
        {QVariant(), false}, {QVariant(false), false}, {QStringLiteral("YES"), false}, {QVariant(1), false},
        {QVariant(true), true},
    };
    for (const auto& [value, wired] : switches) {
        SCOPED_TRACE(value.toString().toStdString());
        QVariantMap extra;
        if (value.isValid()) extra.insert(QStringLiteral("MobileCard Background Mode Activate"), value);
        env.setInfo(testInfo(extra));
        makeCard();
        // When wired, core is the delegate of both managers, always-authorization is requested,
        // and background location updates run without automatic pauses.
        EXPECT_EQ(core->centralManager.delegate() == core, wired);
        EXPECT_EQ(core->locationManager.delegate() == core, wired);
        EXPECT_EQ(core->locationManager.alwaysAuthorizationRequested(), wired);
        EXPECT_EQ(core->locationManager.allowsBackgroundLocationUpdates(), wired);
        EXPECT_EQ(core->locationManager.pausesLocationUpdatesAutomatically(), !wired);
        // The peripheral manager's delegate is core whatever the switch says.
        EXPECT_EQ(core->peripheralManager.delegate(), core);
    }
}

TEST_F(CardTest, FieldsStartWithTheirInitialValues)
{
    makeCard();
    EXPECT_EQ(core->queue.label(), QStringLiteral("peripheral"));
    EXPECT_EQ(core->queue.kind(), platform::dispatch::DispatchQueue::Kind::Serial);
    EXPECT_EQ(core->bleQueue.label(), QStringLiteral("BLEQueue"));
    EXPECT_EQ(core->bleQueue.kind(), platform::dispatch::DispatchQueue::Kind::Concurrent);
    // The service identifier and the two characteristic identifiers differ only in their last
    // digit.
    EXPECT_EQ(core->serviceUUID.toString(), QStringLiteral("564F4C4D-4552-414D-6F62-696C65303030"));
    EXPECT_EQ(core->character1UUID.toString(), QStringLiteral("564F4C4D-4552-414D-6F62-696C65303031"));
    EXPECT_EQ(core->character2UUID.toString(), QStringLiteral("564F4C4D-4552-414D-6F62-696C65303032"));
    EXPECT_EQ(core->beaconRegion.proximityUUID(), QUuid::fromString(QStringLiteral("B9407F30-F5F8-466E-AFF9-25556B57FE6D")));
    EXPECT_EQ(core->beaconRegion.major(), 1);
    EXPECT_EQ(core->beaconRegion.minor(), 2);
    EXPECT_EQ(core->beaconRegion.identifier(), QStringLiteral("MYBEACON"));
    EXPECT_TRUE(core->mivoOneUUID.isEmpty());
    EXPECT_TRUE(core->mivoTwoUUID.isEmpty());
    // The vector starts as 16 zero bytes.
    EXPECT_EQ(core->vector, QByteArray(16, '\0'));
    EXPECT_FALSE(core->isFirstPacketSended);
    EXPECT_FALSE(core->mTimer);
    EXPECT_EQ(core->rssiHelper.rssArr.size(), 1u) << "the reader history is loaded (seeded) with the card";
}

// The singleton runs on the process's shared air: a host program (or a test)
// reaches the same radio through Air::shared().
TEST_F(CardTest, SharedInstanceIsMadeOnceOnTheSharedAir)
{
    // Four threads race to make the first call, each records the address it got, and every address
    // must equal the one instance.
    MobileCard* seen[4] = {};
    std::vector<std::unique_ptr<QThread>> threads;
    for (auto& slot : seen) threads.emplace_back(QThread::create([&slot] { slot = &MobileCard::sharedInstance(); }));
    for (auto& t : threads) t->start();
    for (auto& t : threads) t->wait();
    for (MobileCard* p : seen) EXPECT_EQ(p, &MobileCard::sharedInstance());

    MobileCard& shared = MobileCard::sharedInstance();
    // Before the scheduler has run, the new card has not received the radio state, so
    // startAdvertising throws CardError.
    EXPECT_THROW(shared.startAdvertising(), vlmmcard::CardError) << "the new card does not know the state yet";
    // Running the queued work delivers the state, after which setData and startAdvertising
    // succeed.
    scheduler().runUntilIdle();
    ASSERT_TRUE(shared.setData(kUid, kMid, kWrappedKey));
    ASSERT_TRUE(shared.startAdvertising());
    // Advertising starts asynchronously; 300 ms of simulated time lets it reach the air.
    advance(300ms);
    EXPECT_TRUE(shared.isAdvertising());
    const auto onAir = bt::sim::Air::shared()->onAir();
    ASSERT_EQ(onAir.size(), 1u);
    // The single advertisement comes from the shared air's local radio and carries the local name
    // Mivo1.
    EXPECT_EQ(onAir[0].device, bt::sim::Air::shared()->localRadio()->identifier());
    EXPECT_EQ(onAir[0].data.localName, QStringLiteral("Mivo1"));
    shared.stopAdvertising();
    // Stopping takes the advertisement off the air.
    EXPECT_TRUE(bt::sim::Air::shared()->onAir().empty());
}
