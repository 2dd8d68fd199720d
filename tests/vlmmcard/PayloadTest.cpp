#include "CardFixture.h"

#include "platform/foundation/Log.h"

using namespace cardtest;

namespace {

// Known answers at 2024-05-17 13:45:09 for kUid, kMid ("0123456789abcdef")
// and the per-card key 9137b176718ba597f617f8348faa9406 (kMasterKey, kMask),
// computed with the openssl command line, E(k, x) being
//   printf x | xxd -r -p | openssl enc -aes-128-ecb -K k -nopad | xxd -p
// over the time block T = 002024051713450990A2C8E8A0240400:
//   S1 = E(9137b176718ba597f617f8348faa9406, T) = 0da529c8ee8328220f32f050f12c833b
//   S2 = E(S1, T)                                = e8ac103ba67b83a524032a1147027406
//   block 2 = E(S2, 0123456789ABCDEF0020240517134509)
const QByteArray kBlock1 = hex("0C22384E5A0C22380020240517134509");
const QByteArray kBlock2 = hex("3e88599619d4cc4f5221edde75b7a561");

QByteArray reversed(QByteArray bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

TEST_F(CardTest, WorkedExampleGivesTheKnownBlocksIdentifierTextAndOctetsOnAir)
{
    makeReadyCard();
    const auto blocks = core->makePayloadBlocks();
    ASSERT_TRUE(blocks);
    EXPECT_EQ(blocks->mivoOne, kBlock1);
    EXPECT_EQ(blocks->mivoTwo, kBlock2);

    core->refreshPayload();
    EXPECT_EQ(core->mivoOneUUID.toString(), QStringLiteral("0C22384E-5A0C-2238-0020-240517134509"));
    EXPECT_EQ(core->mivoTwoUUID.data(), kBlock2);

    // What a reader receives, first octet first, on both paths.
    const QByteArray received = hex("09451317052420003822" "0C5A4E38220C");
    core->refreshConnectPayload();
    EXPECT_EQ(core->bleUUIDData.at(QStringLiteral("mivo1")), received);
    EXPECT_EQ(core->bleUUIDData.at(QStringLiteral("mivo2")), reversed(kBlock2));

    ASSERT_TRUE(card->startAdvertising());
    advance(300ms);
    const auto log = air->log();
    ASSERT_EQ(log.size(), 1u);
    // flags, then the complete 128-bit UUID list: length 17, type 07, the octets
    EXPECT_EQ(log[0].payload.mid(3, 18), hex("1107") + received);
}

TEST_F(CardTest, BlocksFollowTheClockSecondBySecond)
{
    makeReadyCard();
    const auto first = core->makePayloadBlocks();
    advance(999ms);
    EXPECT_EQ(core->makePayloadBlocks()->mivoOne, first->mivoOne) << "same second, same blocks";
    EXPECT_EQ(core->makePayloadBlocks()->mivoTwo, first->mivoTwo);
    advance(1ms);
    const auto next = core->makePayloadBlocks();
    EXPECT_EQ(next->mivoOne, hex("0C22384E5A0C22380020240517134510"));
    EXPECT_NE(next->mivoTwo, first->mivoTwo);

    // The time bytes are packed BCD of the device's local time.
    const std::pair<QDateTime, const char*> instants[] = {
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), QTimeZone::utc()), "0020241231235959"},
        {QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0), QTimeZone::utc()), "0020250101000000"},
    };
    for (const auto& [instant, time] : instants) {
        scheduler().setNow(instant);
        EXPECT_EQ(core->makePayloadBlocks()->mivoOne.mid(8), hex(time));
    }
    scheduler().setTimeZone(QTimeZone("Asia/Seoul"));
    EXPECT_EQ(core->makePayloadBlocks()->mivoOne.mid(8), hex("0020250101090000"));
}

TEST_F(CardTest, MidCaseDoesNotChangeBlockTwo)
{
    makeCard();
    card->setData(kUid, kMid.toUpper(), kWrappedKey);
    EXPECT_EQ(core->makePayloadBlocks()->mivoTwo, kBlock2);
}

TEST_F(CardTest, WithoutCardDataThereIsNoPairButTheConnectValuesCarryTheTime)
{
    makeCard();
    EXPECT_FALSE(core->makePayloadBlocks());
    core->refreshPayload();
    EXPECT_TRUE(core->mivoOneUUID.isEmpty());
    EXPECT_TRUE(core->mivoTwoUUID.isEmpty());

    core->bleUUIDData[QStringLiteral("stale")] = "x";
    core->refreshConnectPayload();
    ASSERT_EQ(core->bleUUIDData.size(), 2u);
    EXPECT_EQ(core->bleUUIDData.at(QStringLiteral("mivo1")), hex("0945131705242000"));
    EXPECT_EQ(core->bleUUIDData.at(QStringLiteral("mivo2")), QByteArray());
}

TEST_F(CardTest, AnEmptyPerCardKeyLeavesBlockTwoEmptyAndTheIdentifiersAsTheyWere)
{
    makeReadyCard();
    core->refreshPayload();
    const auto good1 = core->mivoOneUUID;
    const auto good2 = core->mivoTwoUUID;

    platform::LogCapture log;
    ASSERT_TRUE(card->setData(QStringLiteral("9999999999999999"), kMid, QStringLiteral("AAAA")));
    ASSERT_EQ(core->_mkey, QString());
    log.clear();
    const auto blocks = core->makePayloadBlocks();
    ASSERT_TRUE(blocks);
    EXPECT_EQ(blocks->mivoOne, hex("63636363636363630020240517134509"));
    EXPECT_TRUE(blocks->mivoTwo.isEmpty());
    core->refreshPayload();
    EXPECT_EQ(core->mivoOneUUID, good1);
    EXPECT_EQ(core->mivoTwoUUID, good2);
    core->refreshConnectPayload();
    EXPECT_EQ(core->bleUUIDData.at(QStringLiteral("mivo1")).size(), 16);
    EXPECT_TRUE(core->bleUUIDData.at(QStringLiteral("mivo2")).isEmpty());
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}
