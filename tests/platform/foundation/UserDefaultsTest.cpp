#include "platform/foundation/AppHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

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

TEST_F(UserDefaultsTest, DamagedFileIsSetAsideOnceAndTheStoreStartsEmpty)
{
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"not a property list", "not a plist"},
        {"raw NUL in a string", QByteArray("<plist><dict><key>a</key><string>x\0y</string></dict></plist>", 61)},
        {"nested 100,000 deep",
         "<plist>" + QByteArray("<array>").repeated(100000) + QByteArray("</array>").repeated(100000) + "</plist>"},
        {"not a dictionary", "<plist><array><integer>1</integer></array></plist>"},
    };
    QDir().mkpath(home.filePath("Preferences"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = home.filePath("Preferences/broken.plist");
        QFile::remove(path);
        QFile::remove(path + ".damaged");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        platform::LogCapture capture;
        UserDefaults store(path);
        EXPECT_FALSE(store.contains("a"));
        EXPECT_FALSE(store.contains("b"));
        EXPECT_EQ(capture.lines().size(), 1);
        EXPECT_TRUE(capture.contains("set aside as broken.plist.damaged"));
        QFile aside(path + ".damaged");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), c.bytes);
        store.set("a", 1);
        EXPECT_EQ(UserDefaults(path).integer("a"), 1);
    }
}

namespace {
// Caps the size of files this process writes, so that writes past it fail
// for real (as on a full disk); restored when it goes away.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};
} // namespace

TEST_F(UserDefaultsTest, FailedWriteLeavesThePreviousFileWholeAndKeepsTheValues)
{
    const QString path = home.filePath("Preferences/store.plist");
    // No room at all, and room for a part of the new file only.
    for (const rlim_t room : {rlim_t{0}, rlim_t{8192}}) {
        SCOPED_TRACE(room);
        QFile::remove(path);
        UserDefaults store(path);
        store.set("tokenid", QStringLiteral("b1c2"));
        store.set("email", QStringLiteral("kim@example.com"));
        platform::LogCapture capture;
        {
            FileSizeLimit limit(room);
            store.set("big", QString(100000, QLatin1Char('x')));
        }
        EXPECT_EQ(capture.lines().size(), 1);
        EXPECT_TRUE(capture.contains("could not write"));
        const auto onDisk = platform::plist::readFile(path);
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(onDisk->toMap(), (QVariantMap{{"tokenid", "b1c2"}, {"email", "kim@example.com"}}));
        EXPECT_EQ(QDir(home.filePath("Preferences")).entryList(QDir::Files), QStringList{"store.plist"});
        EXPECT_EQ(store.string("big")->size(), 100000);
        store.set("name", QStringLiteral("김"));
        EXPECT_EQ(UserDefaults(path).string("big")->size(), 100000);
    }
}

TEST_F(UserDefaultsTest, RealsWithoutAnIntegerValueReadAsUnusable)
{
    const struct {
        QVariant stored;
        qint64 expected;
    } cases[] = {
        {1e300, 0},   {-1e300, 0}, {std::nan(""), 0},        {HUGE_VAL, 0},     {9223372036854775808.0, 0},
        {"1e300", 0}, {2.9, 2},    {-2.9, -2},               {"-7.5", -7},      {-9223372036854775808.0, INT64_MIN},
    };
    UserDefaults store(home.filePath("Preferences/n.plist"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        store.set("proximityLevel", c.stored);
        EXPECT_EQ(store.integer("proximityLevel"), c.expected);
    }
}

TEST_F(UserDefaultsTest, HomeFoldersAndStoresArePrivateWhateverTheUmask)
{
    const mode_t previous = ::umask(022);
    // A store written before files were private.
    const QString old = home.filePath("old/s.plist");
    QDir().mkpath(home.filePath("old"));
    QFile(old).open(QIODevice::WriteOnly);
    platform::AppHome::setPath(home.filePath("app"));
    UserDefaults::standard().set("email", QStringLiteral("kim@example.com"));
    UserDefaults(old).set("a", 1);
    ::umask(previous);
    const auto mode = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(platform::AppHome::path()), 0700u);
    EXPECT_EQ(mode(platform::AppHome::preferencesPath()), 0700u);
    EXPECT_EQ(mode(UserDefaults::standard().filePath()), 0600u);
    EXPECT_EQ(mode(old), 0600u);
}

// A home an older build left open to others: the folder and the app's
// folders and files in it become private; what a link points at, and what
// is not the app's, is left alone.
TEST_F(UserDefaultsTest, AnExistingHomeOpenToOthersIsMadePrivate)
{
    const auto mode = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 07777;
    };
    const auto make = [](const QString& path, mode_t mode) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    const QString app = home.filePath("app");
    make(app + "/Preferences/.GlobalPreferences.plist", 0644);
    make(app + "/Documents/12345.png", 0664);
    make(app + "/Library/TrbMcard.sqlite", 0644);
    make(home.filePath("elsewhere.txt"), 0644);
    make(app + "/notes/not-the-apps.txt", 0644);
    ASSERT_TRUE(QFile::link(home.filePath("elsewhere.txt"), app + "/Documents/link"));
    for (const char* folder : {"", "/Preferences", "/Documents", "/Library"})
        ASSERT_EQ(::chmod(QFile::encodeName(app + folder).constData(), 0755), 0);

    QString why;
    EXPECT_TRUE(platform::makeHomePrivate(app, &why)) << why.toStdString();
    for (const char* folder : {"", "/Preferences", "/Documents", "/Library"})
        EXPECT_EQ(mode(app + folder), 0700u) << folder;
    for (const char* file : {"/Preferences/.GlobalPreferences.plist", "/Documents/12345.png", "/Library/TrbMcard.sqlite"})
        EXPECT_EQ(mode(app + file), 0600u) << file;
    EXPECT_EQ(mode(home.filePath("elsewhere.txt")), 0644u) << "a link is not followed";
    EXPECT_EQ(mode(app + "/notes/not-the-apps.txt"), 0644u) << "only the app's own folders";
    EXPECT_TRUE(platform::makeHomePrivate(home.filePath("none"))) << "no home yet is fine";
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
