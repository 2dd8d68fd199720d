/*
 * Tests Bundle, which reads an Info.plist dictionary and a Localizable.strings table from a
 * resource folder. Each test writes these files into a temporary directory with the plist writer.
 * Typed lookups return a value only when the stored type matches, and the main bundle is found
 * through the folder set with setMainResourcePath.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::Bundle;

TEST(Bundle, TypedLookupsTellTextFromBooleanFromNumber)
{
    QTemporaryDir dir;
    QVariantMap info{{"Text", QStringLiteral("abc")}, {"Flag", true}, {"Number", 7}, {"Real", 1.5}};
    ASSERT_TRUE(platform::plist::writeFileAtomically(dir.filePath("Info.plist"), info));
    Bundle bundle(dir.path());
    EXPECT_EQ(bundle.string("Text"), QStringLiteral("abc"));
    EXPECT_EQ(bundle.boolean("Flag"), true);
    EXPECT_EQ(bundle.integer("Number"), 7);
    // Text, boolean, whole number and real are kept apart: each mismatched lookup gives an empty
    // optional, as does a missing key.
    EXPECT_FALSE(bundle.string("Flag").has_value());
    EXPECT_FALSE(bundle.boolean("Text").has_value());
    EXPECT_FALSE(bundle.string("Number").has_value());
    EXPECT_FALSE(bundle.integer("Real").has_value());
    EXPECT_FALSE(bundle.string("Missing").has_value());
    // object returns the stored value whatever its type.
    EXPECT_EQ(bundle.object("Real").toDouble(), 1.5);
}

TEST(Bundle, StringTableGivesItsTextElseTheKey)
{
    QTemporaryDir dir;
    Bundle bare(dir.path());
    EXPECT_TRUE(bare.infoDictionary().isEmpty());
    // With no strings table the key itself comes back; the second argument is not used as the
    // result.
    EXPECT_EQ(bare.localizedString("Cannot find it.", "Key Error"), QStringLiteral("Cannot find it."));

    ASSERT_TRUE(platform::plist::writeFileAtomically(dir.filePath("Localizable.strings"),
                                                     QVariantMap{{"Cannot find it.", QStringLiteral("찾을 수 없음")}}));
    // The same Bundle finds the table written after it was constructed.
    EXPECT_EQ(bare.localizedString("Cannot find it.", "Key Error"), QStringLiteral("찾을 수 없음"));
    // A key missing from the table still falls back to the key.
    EXPECT_EQ(bare.localizedString("Other", "c"), QStringLiteral("Other"));
}

TEST(Bundle, MainBundleFollowsTheConfiguredFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(platform::plist::writeFileAtomically(dir.filePath("Info.plist"),
                                                     QVariantMap{{"CFBundleIdentifier", QStringLiteral("x.y")}}));
    Bundle::setMainResourcePath(dir.path());
    EXPECT_EQ(Bundle::main()->string("CFBundleIdentifier"), QStringLiteral("x.y"));
    EXPECT_EQ(Bundle::main()->pathForResource("Info", "plist"), dir.filePath("Info.plist"));
    // Gives an empty path for a resource that is not in the folder.
    EXPECT_TRUE(Bundle::main()->pathForResource("Okta", "plist").isEmpty());
}
