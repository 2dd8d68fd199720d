/*
 * Round-trip and rejection tests for the XML property list reader and writer, and for the
 * permissions left by its atomic save. Values are written with toXml and read back with parse, and
 * the tests compare each value's type as well as its contents. Damaged input must give no value
 * and a non-empty reason. The depth limit kMaxDepth is checked at the bound and one level past it.
 */
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>

using platform::plist::parse;
using platform::plist::toXml;

namespace {

// wrapped adds the XML declaration and the plist doctype in front and closes the root element
// after, so each case only supplies the body.
QByteArray wrapped(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">"
           + body + "</plist>";
}

// nested(3) gives three opening array tags followed by three closing ones inside the wrapper, a
// document three levels deep, which the depth-limit cases use.
QByteArray nested(int depth)
{
    return wrapped(QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth));
}

} // namespace

TEST(PropertyList, EveryTypeReadsBackAsWritten)
{
    const QDateTime when(QDate(2026, 12, 17), QTime(8, 30, 5), QTimeZone::utc());
    const QVariantMap value{
        {"text", QStringLiteral("김 <&> \"x\"")},
        {"int", QVariant::fromValue<qint64>(-42)},
        {"big", QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max())},
        {"real", 2.5},
        {"yes", true},
        {"no", false},
        {"data", QByteArray("\x00\x01\xff", 3)},
        {"date", when},
        {"nested", QVariantList{QVariantMap{{"0", QVariantList{70, 71}}}, QVariantList{}}},
        {"empty", QVariantMap{}},
    };
    const auto back = parse(toXml(value));
    ASSERT_TRUE(back);
    const QVariantMap map = back->toMap();
    EXPECT_EQ(map.value("text").toString(), value.value("text").toString());
    EXPECT_EQ(map.value("int").toLongLong(), -42);
    EXPECT_EQ(map.value("big").toLongLong(), std::numeric_limits<qint64>::max());
    // The integer must come back as LongLong, not a narrower type, so a value read back can be
    // stored again with the same type.
    EXPECT_EQ(map.value("int").typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("real").toDouble(), 2.5);
    EXPECT_EQ(map.value("yes").typeId(), QMetaType::Bool);
    EXPECT_TRUE(map.value("yes").toBool());
    EXPECT_FALSE(map.value("no").toBool());
    EXPECT_EQ(map.value("data").toByteArray(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(map.value("date").toDateTime(), when);
    EXPECT_EQ(map.value("nested").toList().at(0).toMap().value("0").toList().at(1).toLongLong(), 71);
    // Empty containers keep their kind: an empty list stays a list and an empty map stays a map,
    // rather than turning into an invalid value.
    EXPECT_EQ(map.value("nested").toList().at(1).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(map.value("empty").typeId(), QMetaType::QVariantMap);
}

TEST(PropertyList, TextXmlCannotCarryIsReplacedSoTheFileStaysReadable)
{
    // NUL, a control character and an unpaired surrogate (0xD800) cannot appear in XML text, so
    // each becomes U+FFFD. Tab is allowed and is kept, and the same rules apply to keys as to
    // values.
    const QString raw = QStringLiteral("a") + QChar(0) + QChar(1) + QChar(0xD800) + QStringLiteral("b\tc");
    const auto back = parse(toXml(QVariantMap{{raw, raw}}));
    ASSERT_TRUE(back);
    const QString expected = QStringLiteral("a\uFFFD\uFFFD\uFFFDb\tc");
    EXPECT_EQ(back->toMap().value(expected).toString(), expected);
}

TEST(PropertyList, RealsWithoutAFiniteValueReadBack)
{
    // NaN and both infinities have no ordinary decimal form, yet they must parse back to the same
    // non-finite values; 1e300 checks that a large finite number keeps its exact value.
    const auto back = parse(toXml(QVariantList{std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}));
    ASSERT_TRUE(back);
    const QVariantList list = back->toList();
    ASSERT_EQ(list.size(), 4);
    EXPECT_TRUE(std::isnan(list[0].toDouble()));
    EXPECT_EQ(list[1].toDouble(), HUGE_VAL);
    EXPECT_EQ(list[2].toDouble(), -HUGE_VAL);
    EXPECT_EQ(list[3].toDouble(), 1e300);
}

TEST(PropertyList, DamagedInputIsRefusedWithAReason)
{
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", ""},
        {"not XML", "not a plist"},
        {"raw NUL in a string", wrapped(QByteArray("<string>a\0b</string>", 20))},
        {"nested 100,000 deep", nested(100000)},
        {"one level past the bound", nested(platform::plist::kMaxDepth + 1)},
        {"binary form", QByteArray("bplist00\xd0\x08", 10) + QByteArray(32, '\0')},
        {"truncated", wrapped("<dict><key>a</key><string>b</string>").chopped(8)},
        {"two roots", wrapped("<true/><false/>")},
        {"key without value", wrapped("<dict><key>a</key></dict>")},
        {"value without key", wrapped("<dict><string>a</string></dict>")},
        {"unknown element", wrapped("<set/>")},
        {"element inside a string", wrapped("<string><true/></string>")},
        {"integer out of range", wrapped("<integer>99999999999999999999999</integer>")},
        {"bad Base64", wrapped("<data>#!</data>")},
        {"bad date", wrapped("<date>yesterday</date>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        // Every case must both fail and fill the error string, so a caller always has a reason to
        // report.
        EXPECT_FALSE(parse(c.bytes, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // A document exactly kMaxDepth levels deep still parses, so the bound is inclusive and only
    // one level more is refused.
    EXPECT_TRUE(parse(nested(platform::plist::kMaxDepth)));
}

// A save never gives back access that was taken away: the file it replaces
// keeps its owner's bits and loses the group's and others'. (The superuser's
// save of a read-only file goes through; anyone else's is refused.)
TEST(PropertyList, ASaveKeepsTheOwnersBitsOfTheFileItReplaces)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("s.plist"));
    // Each pair is the mode set before the second save and the mode expected after it: 0644
    // becomes 0600, 0604 becomes 0600, and 0400 stays 0400.
    for (const auto& [before, after] : {std::pair<mode_t, mode_t>{0644, 0600}, {0400, 0400}, {0604, 0600}}) {
        SCOPED_TRACE(before);
        ASSERT_TRUE(platform::plist::writeFileAtomically(QFile::decodeName(path), QVariantMap{{"a", 1}}));
        ASSERT_EQ(::chmod(path.constData(), before), 0);
        // Its result goes unchecked: for the 0400 case, whether the save succeeds depends on who
        // runs the test, and only the resulting mode is compared.
        platform::plist::writeFileAtomically(QFile::decodeName(path), QVariantMap{{"a", 2}});
        struct stat st {};
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, after);
        // Resets the file to 0600 so the next iteration's first save, which is asserted, starts
        // from a writable file.
        ASSERT_EQ(::chmod(path.constData(), 0600), 0);
    }
}
