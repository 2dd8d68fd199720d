#include "platform/foundation/AppHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::UserDefaults;

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::AppHome::setPath(home.path()); }
    QTemporaryDir home;
};

TEST_F(UserDefaultsTest, ValuesKeepTheirTypeAcrossAReload)
{
    {
        UserDefaults store(home.filePath("Preferences/s.plist"));
        store.set("int", 7);
        store.set("neg", -1);
        store.set("text", QStringLiteral("값"));
        store.set("flag", true);
        store.set("list", QVariantList{QVariantMap{{"0", QVariantList{70, 70}}}});
    }
    UserDefaults reread(home.filePath("Preferences/s.plist"));
    EXPECT_EQ(reread.object("int").typeId(), QMetaType::LongLong);
    EXPECT_EQ(reread.integer("int"), 7);
    EXPECT_EQ(reread.integer("neg"), -1);
    EXPECT_EQ(reread.string("text"), QStringLiteral("값"));
    EXPECT_FALSE(reread.string("flag").has_value());
    EXPECT_TRUE(reread.boolean("flag"));
    EXPECT_EQ(reread.object("list").toList().at(0).toMap().value("0").toList().at(1).toLongLong(), 70);
    EXPECT_EQ(reread.integer("missing"), 0);
    reread.remove("int");
    EXPECT_FALSE(UserDefaults(home.filePath("Preferences/s.plist")).contains("int"));
}

TEST_F(UserDefaultsTest, UnreadableFileIsReportedOnceAndTreatedAsEmpty)
{
    const QString path = home.filePath("Preferences/broken.plist");
    QDir().mkpath(home.filePath("Preferences"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a plist");
    f.close();
    platform::LogCapture capture;
    UserDefaults store(path);
    EXPECT_FALSE(store.contains("a"));
    EXPECT_FALSE(store.contains("b"));
    EXPECT_EQ(capture.lines().size(), 1);
    store.set("a", 1);
    EXPECT_EQ(UserDefaults(path).integer("a"), 1);
}

TEST_F(UserDefaultsTest, SuitesShareOneStorePerNameAndCanBeRefused)
{
    auto a = UserDefaults::suite("volmera.mcardsdk.repo");
    auto b = UserDefaults::suite("volmera.mcardsdk.repo");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->filePath(), home.filePath("Preferences/volmera.mcardsdk.repo.plist"));
    EXPECT_FALSE(UserDefaults::suite("NSGlobalDomain"));
    EXPECT_FALSE(UserDefaults::suite("../escape"));
    UserDefaults::setRefusedSuites({"volmera.mcardsdk.repo"});
    EXPECT_FALSE(UserDefaults::suite("volmera.mcardsdk.repo"));
    UserDefaults::setRefusedSuites({});
}
