/*
 * Tests the persistent key-value store built on property list files. It covers typed reads after a
 * reload, recovery from damaged files, keeping the previous file when a write fails, and integer
 * conversion of reals. It also covers private modes on the home and its files, removal of copies
 * left by interrupted saves, and named suites shared per name. SetUp points AppHome at a fresh
 * temporary folder for each test, so stores, including the standard one, land there. Log output is
 * read through LogCapture to check that each problem is reported exactly once.
 */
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
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::UserDefaults;

class UserDefaultsTest : public ::testing::Test {
protected:
    // SetUp runs before each test body, so the process-wide AppHome path is in place before any
    // store or suite works out its location.
    void SetUp() override { platform::AppHome::setPath(home.path()); }
    QTemporaryDir home;
};

TEST_F(UserDefaultsTest, ValuesKeepTheirTypeAcrossAReload)
{
    {
        // The store is scoped so it is destroyed before the reread; each set must already be on
        // disk by then.
        UserDefaults store(home.filePath("Preferences/s.plist"));
        store.set("int", 7);
        store.set("neg", -1);
        store.set("text", QStringLiteral("값"));
        store.set("flag", true);
        store.set("list", QVariantList{QVariantMap{{"0", QVariantList{70, 70}}}});
    }
    UserDefaults reread(home.filePath("Preferences/s.plist"));
    // An int passed to set reads back as LongLong, the plist integer type.
    EXPECT_EQ(reread.object("int").typeId(), QMetaType::LongLong);
    EXPECT_EQ(reread.integer("int"), 7);
    EXPECT_EQ(reread.integer("neg"), -1);
    EXPECT_EQ(reread.string("text"), QStringLiteral("값"));
    // string() gives an empty optional for a value of another type rather than converting the
    // boolean to text.
    EXPECT_FALSE(reread.string("flag").has_value());
    EXPECT_TRUE(reread.boolean("flag"));
    EXPECT_EQ(reread.object("list").toList().at(0).toMap().value("0").toList().at(1).toLongLong(), 70);
    // A missing key reads as 0 rather than failing.
    EXPECT_EQ(reread.integer("missing"), 0);
    reread.remove("int");
    // A fresh store on the same path no longer sees the key, so remove is saved as well.
    EXPECT_FALSE(UserDefaults(home.filePath("Preferences/s.plist")).contains("int"));
}

TEST_F(UserDefaultsTest, DamagedFileIsSetAsideOnceAndTheStoreStartsEmpty)
{
    // The cases cover unparsable text, a raw NUL, excessive nesting and a well-formed plist whose
    // root is an array; all four are handled alike because the store needs a dictionary at the
    // root.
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
        // Both the store and any earlier set-aside copy are removed, so each case starts alone and
        // the .damaged file holds only this case's bytes.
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
        // Exactly one log line per damaged file, and it names the file it was moved to.
        EXPECT_EQ(capture.lines().size(), 1);
        EXPECT_TRUE(capture.contains("set aside as broken.plist.damaged"));
        QFile aside(path + ".damaged");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        // The damaged file is moved aside byte for byte, not rewritten or cleaned.
        EXPECT_EQ(aside.readAll(), c.bytes);
        store.set("a", 1);
        // After setting the file aside, the store saves normally to the original path, and a new
        // store reads the value back.
        EXPECT_EQ(UserDefaults(path).integer("a"), 1);
    }
}

namespace {
// Caps the size of files this process writes, so that writes past it fail
// for real (as on a full disk); restored when it goes away.
class FileSizeLimit {
public:
    // Lowers only the soft RLIMIT_FSIZE limit and ignores SIGXFSZ, so a write past the limit
    // returns an error instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts back both the saved limits and the SIGXFSZ handler that was in place before.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    // saved_ holds the limits from before construction; the hard limit is copied into the new
    // setting unchanged.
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
            // The limit applies only to this set; the value must stay in memory even though saving
            // it fails.
            store.set("big", QString(100000, QLatin1Char('x')));
        }
        EXPECT_EQ(capture.lines().size(), 1);
        EXPECT_TRUE(capture.contains("could not write"));
        const auto onDisk = platform::plist::readFile(path);
        ASSERT_TRUE(onDisk);
        // The file on disk still holds just the two earlier values, whole and readable.
        EXPECT_EQ(onDisk->toMap(), (QVariantMap{{"tokenid", "b1c2"}, {"email", "kim@example.com"}}));
        // No temporary file is left next to the store after the failed write.
        EXPECT_EQ(QDir(home.filePath("Preferences")).entryList(QDir::Files), QStringList{"store.plist"});
        EXPECT_EQ(store.string("big")->size(), 100000);
        // With the limit lifted, the next set saves everything held in memory, big included, as
        // the fresh store on the next line shows.
        store.set("name", QStringLiteral("김"));
        EXPECT_EQ(UserDefaults(path).string("big")->size(), 100000);
    }
}

TEST_F(UserDefaultsTest, RealsWithoutAnIntegerValueReadAsUnusable)
{
    // Reals outside the qint64 range, NaN, infinity and strings holding such numbers read as 0;
    // finite values in range truncate toward zero, so 2.9 gives 2, -2.9 gives -2 and "-7.5" gives
    // -7. -9223372036854775808.0 is exactly the smallest qint64 and converts, while the same value
    // positive is one past the largest and gives 0.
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
    // Under umask 022 new files would get 0644 and folders 0755, so the checks below show that the
    // store sets its own modes.
    const mode_t previous = ::umask(022);
    // A store written before files were private.
    const QString old = home.filePath("old/s.plist");
    QDir().mkpath(home.filePath("old"));
    // The old store is created empty under umask 022, so it starts at 0644, in a folder outside
    // the app home set on the next line.
    QFile(old).open(QIODevice::WriteOnly);
    // AppHome now names a folder that does not exist yet, so the standard store's first save
    // creates the home and its Preferences folder.
    platform::AppHome::setPath(home.filePath("app"));
    UserDefaults::standard().set("email", QStringLiteral("kim@example.com"));
    // Saving to an existing file narrows its mode to 0600 even though it lies outside the app
    // home.
    UserDefaults(old).set("a", 1);
    ::umask(previous);
    const auto mode = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        // Only the permission bits are compared; the file type bits are masked off.
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(platform::AppHome::path()), 0700u);
    EXPECT_EQ(mode(platform::AppHome::preferencesPath()), 0700u);
    EXPECT_EQ(mode(UserDefaults::standard().filePath()), 0600u);
    EXPECT_EQ(mode(old), 0600u);
}

namespace {
// modeOf uses lstat, so for a symbolic link it reports the link itself, not its target, and the
// 07777 mask keeps the setuid, setgid and sticky bits in the comparison.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// makeFile creates any missing parent folders and fails the test if the write is short.
void makeFile(const QString& path, const QByteArray& bytes = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// An ASSERT inside a void helper returns only from the helper, so the calling test goes on after a
// failure here.
void setMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }
} // namespace

// A home an older build left open to others loses the group's and others'
// access; what the owner took away stays away (a read-only home stays
// read-only); what a link points at, and what is not the app's, is left alone.
TEST_F(UserDefaultsTest, AnExistingHomeLosesOthersAccessAndKeepsTheOwners)
{
    // Each case gives a path under the app home, whether it is a folder, its mode before and the
    // mode expected after. Group and other bits are cleared and the owner's bits are kept, so 0555
    // becomes 0500, 0751 becomes 0700 and 0200 stays 0200.
    const QString app = home.filePath("app");
    const struct {
        const char* path;
        bool folder;
        mode_t before;
        mode_t after;
    } cases[] = {
        {"", true, 0755, 0700},
        {"/Preferences", true, 0555, 0500},
        {"/Documents", true, 0775, 0700},
        {"/Library", true, 0500, 0500},
        {"/Library/Caches", true, 0751, 0700},
        {"/Preferences/.GlobalPreferences.plist", false, 0644, 0600},
        {"/Preferences/com.trb.NVXMID.plist", false, 0444, 0400},
        {"/Documents/12345.png", false, 0664, 0600},
        {"/Library/TrbMcard.sqlite", false, 0400, 0400},
        {"/Library/TrbMcard.sqlite-journal", false, 0200, 0200},
    };
    for (const auto& c : cases)
        if (c.folder) ASSERT_TRUE(QDir().mkpath(app + c.path));
        else makeFile(app + c.path);
    makeFile(home.filePath("elsewhere.txt"));
    makeFile(app + "/notes/not-the-apps.txt");
    // A symbolic link inside Documents points at a file outside the home, which must keep its
    // 0644.
    ASSERT_TRUE(QFile::link(home.filePath("elsewhere.txt"), app + "/Documents/link"));
    setMode(home.filePath("elsewhere.txt"), 0644);
    setMode(app + "/notes/not-the-apps.txt", 0644);
    // Files first, while their folders are still open to the test.
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) setMode(app + c->path, c->before);

    QString why;
    // makeHomePrivate returns whether it succeeded and puts a reason into why when it did not.
    EXPECT_TRUE(platform::makeHomePrivate(app, &why)) << why.toStdString();
    for (const auto& c : cases) EXPECT_EQ(modeOf(app + c.path), c.after) << c.path;
    EXPECT_EQ(modeOf(home.filePath("elsewhere.txt")), 0644u) << "a link is not followed";
    EXPECT_EQ(modeOf(app + "/notes/not-the-apps.txt"), 0644u) << "only the app's own folders";
    // A home that does not exist is not an error, and the reason argument may be left out.
    EXPECT_TRUE(platform::makeHomePrivate(home.filePath("none"))) << "no home yet is fine";
    // Preferences and Library end at 0500, and without the owner's write bit the temporary folder
    // could not delete what they hold.
    for (const char* folder : {"/Preferences", "/Library"}) setMode(app + folder, 0700); // for the clean-up
}

// A kill between linking a save's new file under its temporary name and the
// rename leaves a whole copy of the store; the store's first use removes it.
// Only its own regular files of that exact form go.
TEST_F(UserDefaultsTest, LoadingRemovesCopiesLeftByInterruptedSavesAndNothingElse)
{
    // prefs ends with a slash so that file names can be appended directly.
    const QString prefs = home.filePath("Preferences/");
    const QString store = prefs + "s.plist";
    UserDefaults(store).set("email", QStringLiteral("kim@example.com"));
    // Leftovers are the store's name, a dot and exactly six letters or digits. Kept names have
    // five or seven characters, a hyphen, another prefix or no dot, and the damaged copy is also
    // kept.
    const QStringList leftovers = {"s.plist.Ab3dE9", "s.plist.000000"};
    const QStringList kept = {"s.plist.damaged", "s.plist.Ab3dE", "s.plist.Ab3dE90", "s.plist.Ab-dE9",
                              "t.plist.Ab3dE9",  "s.plistAb3dE9",  "x.s.plist.Ab3dE9"};
    for (const QString& name : leftovers + kept) makeFile(prefs + name, "<plist/>");
    makeFile(home.filePath("target"), "the link's target");
    // A symbolic link and a folder whose names match the pattern must survive, because only
    // regular files are removed.
    ASSERT_TRUE(QFile::link(home.filePath("target"), prefs + "s.plist.Link12"));
    ASSERT_TRUE(QDir().mkdir(prefs + "s.plist.Fold3r"));
    QStringList left = kept + QStringList{"s.plist.Link12", "s.plist.Fold3r"};
    // Giving a file to another owner needs the superuser, so this case is only added when the test
    // runs as root.
    if (::geteuid() == 0) { // another user's file of that form stays too
        makeFile(prefs + "s.plist.Other1");
        ASSERT_EQ(::chown(QFile::encodeName(prefs + "s.plist.Other1").constData(), 65534, 65534), 0);
        left << "s.plist.Other1";
    }

    // The cleanup runs on load, so constructing the store is enough to trigger it.
    UserDefaults reloaded(store);
    EXPECT_EQ(reloaded.string("email"), QStringLiteral("kim@example.com"));
    for (const QString& name : leftovers) EXPECT_FALSE(QFileInfo::exists(prefs + name)) << name.toStdString();
    for (const QString& name : left) EXPECT_TRUE(QFileInfo::exists(prefs + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo(prefs + "s.plist.Link12").isSymLink());
    QFile target(home.filePath("target"));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    // The link's target is unchanged, so nothing was removed or written through the link.
    EXPECT_EQ(target.readAll(), "the link's target");
}

TEST_F(UserDefaultsTest, SuitesShareOneStorePerNameAndCanBeRefused)
{
    // suite returns a shared pointer, and two calls with the same name give the same object.
    auto a = UserDefaults::suite("volmera.mcardsdk.repo");
    auto b = UserDefaults::suite("volmera.mcardsdk.repo");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    // A suite's file is its name plus .plist in the home's Preferences folder.
    EXPECT_EQ(a->filePath(), home.filePath("Preferences/volmera.mcardsdk.repo.plist"));
    // The global domain name and a name that reaches outside the folder are refused with null.
    EXPECT_FALSE(UserDefaults::suite("NSGlobalDomain"));
    EXPECT_FALSE(UserDefaults::suite("../escape"));
    UserDefaults::setRefusedSuites({"volmera.mcardsdk.repo"});
    EXPECT_FALSE(UserDefaults::suite("volmera.mcardsdk.repo"));
    // The refusal list is static state, so it is cleared here to let later tests create this suite
    // again.
    UserDefaults::setRefusedSuites({});
}
