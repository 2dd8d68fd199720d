/*
 * Tests RSSIHelper, which keeps per-reader signal histories in the user defaults under "rsscheck"
 * as a list of one-key dictionaries, each mapping a reader to a list of integers. Every test sets
 * or removes that stored value before building a helper, because the constructor reads it. learn
 * writes the history back, and threshold derives a reader's gate from its list. The fixture's
 * TestEnvironment keeps one test's store from leaking into the next.
 */
#include "RSSIHelper.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using vlmmcard::RSSIHelper;
using Values = std::vector<qint64>;

namespace {

const QString kReader = QStringLiteral("6D1F2A8E-3C4B-4E0A-9B7F-5A2C1D0E8F31");

// Returns the list of the first entry that names the reader. An absent reader and an empty stored
// list both give an empty result.
Values listOf(const RSSIHelper& helper, const QString& reader)
{
    for (const auto& entry : helper.rssArr)
        if (auto it = entry.find(reader); it != entry.end()) return it->second;
    return {};
}

// Builds the ten values a newly learned reader holds: the given head, then 70s. For example, {66}
// becomes 66 followed by nine 70s.
Values withTail(std::initializer_list<qint64> head)
{
    Values v(head);
    v.resize(10, 70);
    return v;
}

class RSSIHelperTest : public ::testing::Test {
protected:
    platform::UserDefaults& store() { return platform::UserDefaults::standard(); }
    QVariant stored() { return store().object(QStringLiteral("rsscheck")); }
    // A history of `count` readers "R0".."Rn", stored.
    void storeReaders(int count)
    {
        QVariantList list;
        // Each reader gets its own one-key dictionary, matching the shape the helper saves.
        for (int i = 0; i < count; ++i)
            list << QVariantMap{{QStringLiteral("R%1").arg(i), QVariantList(10, QVariant::fromValue<qint64>(70))}};
        store().set(QStringLiteral("rsscheck"), list);
    }

    testsupport::TestEnvironment env;
};

} // namespace

TEST_F(RSSIHelperTest, NothingOrSomethingMalformedStoredIsReplacedByTheSeedAtOnce)
{
    // The seed that replaces any malformed value is one reader named "0" with ten 70s.
    const QVariantList seedList{QVariantMap{{QStringLiteral("0"), QVariantList(10, QVariant::fromValue<qint64>(70))}}};
    const QVariant shapes[] = {
        QVariant(),                                                           // nothing stored
        QVariantMap{{QStringLiteral("R"), QVariantList{70}}},                 // a dictionary
        QVariantList{QVariantMap{{QStringLiteral("R"), QVariantList{"70"}}}}, // text values
        QVariantList{QVariantMap{{QStringLiteral("R"), QVariantList{70.5}}}}, // real values
        QVariantList{QVariantMap{{QStringLiteral("R"), 70}}},                 // not a list
        QVariantList{QVariantList{70}},                                       // not a dictionary
    };
    for (const QVariant& shape : shapes) {
        SCOPED_TRACE(shape.typeName() ? shape.typeName() : "absent");
        store().set(QStringLiteral("rsscheck"), shape);
        RSSIHelper helper;
        ASSERT_EQ(helper.rssArr.size(), 1u);
        EXPECT_EQ(helper.rssArr[0], (RSSIHelper::Entry{{QStringLiteral("0"), Values(10, 70)}}));
        // The store already holds the seed, so the replacement happens at construction and not on
        // first learn.
        EXPECT_EQ(stored().toList(), seedList);
        EXPECT_EQ(helper.threshold(kReader), 70);
    }
}

TEST_F(RSSIHelperTest, AStoredHistoryIsTakenAsItIsAndNotRewritten)
{
    store().set(QStringLiteral("rsscheck"),
                QVariantList{QVariantMap{{kReader, QVariantList{75, 75, 75, 75, 75, 75, 75, 75, 75, 74}}}});
    const QVariant before = stored();
    RSSIHelper helper;
    // Nine 75s and one 74 sum to 749.
    EXPECT_EQ(helper.threshold(kReader), 74); // 749 / 10, truncated
    EXPECT_EQ(helper.threshold(QStringLiteral("unknown")), 70);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(helper.maxSendCount, 20);
}

TEST_F(RSSIHelperTest, EmptyHistoryGivesSixtyOnceAndAddsAnUnsavedEntry)
{
    store().set(QStringLiteral("rsscheck"), QVariantList{});
    RSSIHelper helper;
    EXPECT_TRUE(helper.rssArr.empty());
    // With an empty history the first lookup gives 60 and adds an entry in memory only, so the
    // second lookup gives 70 and the store stays an empty list.
    EXPECT_EQ(helper.threshold(kReader), 60);
    EXPECT_EQ(helper.threshold(kReader), 70);
    EXPECT_TRUE(helper.contains(kReader));
    EXPECT_EQ(stored(), QVariant(QVariantList{}));
}

TEST_F(RSSIHelperTest, LearnClampsRecordsNewestFirstAndSaves)
{
    // The 40 is clamped to 65, giving 65 plus nine 70s, a sum of 695 and a threshold of 69. The
    // eleven-value row keeps only the ten newest values, so the first 65 is dropped.
    const struct {
        std::vector<qint64> learned;
        Values list;
        qint64 threshold;
    } cases[] = {
        {{90}, withTail({75}), 70},
        {{40}, withTail({65}), 69},
        {{70}, withTail({70}), 70},
        {{73}, withTail({73}), 70},
        {{75, 65}, withTail({65, 75}), 70},
        {{65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75}, {75, 74, 73, 72, 71, 70, 69, 68, 67, 66}, 70},
        {{65, 65, 65, 65, 65, 65, 65, 65, 65, 66}, {66, 65, 65, 65, 65, 65, 65, 65, 65, 65}, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.learned));
        store().remove(QStringLiteral("rsscheck"));
        RSSIHelper helper;
        for (qint64 v : c.learned) helper.learn(kReader, v);
        EXPECT_EQ(listOf(helper, kReader), c.list);
        EXPECT_EQ(helper.threshold(kReader), c.threshold);
        // A fresh helper reads the store, so this checks that learn saved the whole list.
        EXPECT_EQ(listOf(RSSIHelper(), kReader), c.list) << "saved whole";
    }
}

TEST_F(RSSIHelperTest, ANewReaderStartsWithItsOwnValueWhateverWasLearnedBefore)
{
    RSSIHelper helper;
    helper.learn(QStringLiteral("A"), 75);
    helper.learn(QStringLiteral("A"), 74);
    helper.learn(QStringLiteral("B"), 66);
    EXPECT_EQ(listOf(helper, QStringLiteral("B")), withTail({66}));
    EXPECT_EQ(listOf(helper, QStringLiteral("A")), withTail({74, 75}));
    ASSERT_EQ(helper.rssArr.size(), 3u);
    // The default store is replaced by the seed, so entry "0" comes first, then A and B.
    EXPECT_TRUE(helper.rssArr[0].count(QStringLiteral("0")));
}

TEST_F(RSSIHelperTest, HistoryHoldsAtMostFiftyOneReadersEvictingTheOldest)
{
    // Fifty stored readers plus new1 make 51 entries. new2 evicts R0 from the front and is
    // appended at the back. Relearning R5 updates it in place without evicting anyone.
    storeReaders(50);
    RSSIHelper helper;
    helper.learn(QStringLiteral("new1"), 70);
    EXPECT_EQ(helper.rssArr.size(), 51u);
    helper.learn(QStringLiteral("new2"), 70);
    EXPECT_EQ(helper.rssArr.size(), 51u);
    EXPECT_FALSE(helper.contains(QStringLiteral("R0")));
    EXPECT_TRUE(helper.contains(QStringLiteral("R1")));
    EXPECT_TRUE(helper.rssArr.back().count(QStringLiteral("new2")));
    helper.learn(QStringLiteral("R5"), 66);
    EXPECT_EQ(helper.rssArr.size(), 51u);
    EXPECT_TRUE(helper.contains(QStringLiteral("R1")));
    EXPECT_EQ(listOf(helper, QStringLiteral("R5")).front(), 66);
}

TEST_F(RSSIHelperTest, AReaderWithAnEmptyStoredListCountsAsUnknown)
{
    store().set(QStringLiteral("rsscheck"), QVariantList{QVariantMap{{kReader, QVariantList{}}}});
    RSSIHelper helper;
    EXPECT_EQ(helper.threshold(kReader), 70);
    helper.learn(kReader, 66);
    // An empty stored list takes the new value without being padded to ten.
    EXPECT_EQ(listOf(helper, kReader), Values{66});
}

TEST_F(RSSIHelperTest, AStoredListWhoseSumLeavesTheIntegerRangeCountsAsUnknown)
{
    const QVariant top = QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max());
    const QVariant bottom = QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min());
    // Ten copies of either extreme overflow the sum. For C, max plus min is -1, and adding 7 gives
    // 6, which divided by ten truncates to the expected 0.
    store().set(QStringLiteral("rsscheck"), QVariantList{QVariantMap{{"A", QVariantList(10, top)}},
                                                         QVariantMap{{"B", QVariantList(10, bottom)}},
                                                         QVariantMap{{"C", QVariantList{top, bottom, 7}}}});
    RSSIHelper helper;
    EXPECT_EQ(helper.threshold("A"), 70);
    EXPECT_EQ(helper.threshold("B"), 70);
    EXPECT_EQ(helper.threshold("C"), 0) << "a sum that stays in range is still read";
}
