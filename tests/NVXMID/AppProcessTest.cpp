#include "platform/foundation/PropertyList.h"
#include "support/WaitUntil.h"
#include "vlmmcard/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef NVXMID_PROGRAM

namespace {

struct ProgramRun {
    bool spoke = false;      // the scene's first activation was heard
    bool ranOn = false;      // and the program was still running then
    QByteArray out;          // what it wrote to its standard output
    QByteArray errors;       // and to its standard error
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
};

// Starts the program on `home`, waits for the scene's first activation, which
// writes the card's first line (the state the new card does not know yet; the
// sign-in screen may speak before it), and asks it to end.
ProgramRun startAndEnd(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("NVXMID_BUNDLE");
    environment.remove("NVXMID_HOME");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NVXMID_PROGRAM), {"--home", home});
    ProgramRun run;
    if (!process.waitForStarted()) return run;
    const QByteArray firstCardLine =
        "\n" + vlmmcard::CardError(vlmmcard::CardError::Case::unknown).textForm().toUtf8() + " : ";
    run.spoke = testsupport::waitUntil([&] {
        run.out += process.readAllStandardOutput();
        return run.out.contains(firstCardLine) || process.state() == QProcess::NotRunning;
    });
    run.ranOn = process.state() == QProcess::Running;
    process.terminate();
    if (!process.waitForFinished(30000)) process.kill();
    run.out += process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    return run;
}

// The mode bits of the entry itself, a link not followed.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

} // namespace

// The program as a user starts it: it finds its bundle beside itself, shows
// its window (offscreen here), and a termination request ends it the way
// closing the window does.
TEST(AppProcess, RunsFromTheBundleBesideItAndEndsCleanlyWhenAskedTo)
{
    QTemporaryDir home;
    // A home an older build left open to others becomes private at start.
    ASSERT_TRUE(QDir().mkpath(home.filePath("Preferences")));
    QFile old(home.filePath("Preferences/.GlobalPreferences.plist"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(old.setPermissions(everyone));
    ASSERT_TRUE(QFile::setPermissions(home.path(), everyone | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                       QFileDevice::ExeOther));
    // A copy of the settings that a save killed before its rename left, and a
    // link of the same form, which is not the app's to remove.
    QFile leftover(home.filePath("Preferences/com.trb.NVXMID.plist.Ab3dE9"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    ASSERT_TRUE(QFile::link(old.fileName(), home.filePath("Preferences/com.trb.NVXMID.plist.Zz9yX8")));

    const ProgramRun run = startAndEnd(home.path());
    ASSERT_TRUE(run.spoke);
    ASSERT_TRUE(run.ranOn) << run.out.toStdString() << run.errors.toStdString();
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("동작 안함\n모바일 카드 종료\n").toUtf8())) << run.out.toStdString();
    EXPECT_TRUE(QFile::exists(home.path() + "/Library/TrbMcard.sqlite")) << "leaving the foreground made the store";
    EXPECT_EQ(modeOf(home.path()), 0700u);
    EXPECT_EQ(modeOf(old.fileName()), 0600u);
    EXPECT_FALSE(leftover.exists());
    EXPECT_TRUE(QFileInfo(home.filePath("Preferences/com.trb.NVXMID.plist.Zz9yX8")).isSymLink());
}

// A home its owner made read-only (folders 0500, files 0400) stays so: the
// start takes nothing away that was not the group's or others', adds
// nothing, and the program still runs on what it can read. (The superuser's
// writes go through whatever the modes say; anyone else's are refused, and
// the program logs them and goes on.)
TEST(AppProcess, AHomeItsOwnerMadeReadOnlyKeepsItsModes)
{
    QTemporaryDir home;
    const ProgramRun first = startAndEnd(home.path());
    ASSERT_TRUE(first.ranOn) << first.out.toStdString() << first.errors.toStdString();
    QFile photo(home.filePath("Documents/12345.png"));
    ASSERT_TRUE(QDir().mkpath(home.filePath("Documents")));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.close();
    const QStringList files = {"Preferences/com.trb.NVXMID.plist", "Library/TrbMcard.sqlite", "Documents/12345.png"};
    const QStringList folders = {"Preferences", "Library", "Documents", ""};
    for (const QString& file : files) ASSERT_EQ(::chmod(QFile::encodeName(home.filePath(file)).constData(), 0400), 0);
    for (const QString& folder : folders)
        ASSERT_EQ(::chmod(QFile::encodeName(home.filePath(folder)).constData(), 0500), 0);

    const ProgramRun run = startAndEnd(home.path());
    EXPECT_TRUE(run.ranOn) << run.out.toStdString() << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("동작 안함\n모바일 카드 종료\n").toUtf8())) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("could not be made private")) << run.out.toStdString();
    for (const QString& file : files) EXPECT_EQ(modeOf(home.filePath(file)), 0400u) << file.toStdString();
    for (const QString& folder : folders) EXPECT_EQ(modeOf(home.filePath(folder)), 0500u) << folder.toStdString();
    const auto settings = platform::plist::readDictionaryFile(home.filePath(files.constFirst()));
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->value("init").toBool());
    for (const QString& folder : folders) ::chmod(QFile::encodeName(home.filePath(folder)).constData(), 0700);
}

TEST(AppProcess, RefusesAnUnknownOption)
{
    QProcess process;
    process.start(QStringLiteral(NVXMID_PROGRAM), {"--no-such-option"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("no-such-option"));
}

// An Info.plist the program cannot read ends it at once with one line that
// says so and why, whatever is wrong with the file.
TEST(AppProcess, AnUnreadableInfoPlistEndsTheStartWithALineThatSaysWhy)
{
    const QString programBundle = QFileInfo(QStringLiteral(NVXMID_PROGRAM)).absolutePath() + "/bundle";
    const QByteArray info = [&] {
        QFile file(programBundle + "/Info.plist");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(info.isEmpty());
    const QByteArray deep = "<plist version=\"1.0\">" + QByteArray("<array>").repeated(300) +
                            QByteArray("</array>").repeated(300) + "</plist>";
    QByteArray withNul = info;
    withNul.insert(withNul.indexOf("<dict>") + 6, QByteArray("<key>a\0b</key><string>x</string>", 33));
    enum class Kind { Bytes, Unreadable, Folder };
    struct Case {
        const char* name;
        QByteArray bytes;
        Kind kind;
        const char* why;
    };
    const Case cases[] = {
        {"nested too deeply", deep, Kind::Bytes, "nested too deeply"},
        {"a NUL", withNul, Kind::Bytes, "not a property list"},
        {"no dictionary", "<plist version=\"1.0\"><string>x</string></plist>", Kind::Bytes, "not a dictionary"},
        {"unreadable", info, Kind::Unreadable, "Permission denied"},
        {"a folder", {}, Kind::Folder, "Info.plist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == Kind::Unreadable && ::geteuid() == 0) continue; // the superuser reads any file
        QTemporaryDir dir;
        const QString bundle = dir.filePath("bundle");
        ASSERT_TRUE(QDir().mkpath(bundle));
        for (const QString& name : QDir(programBundle).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(programBundle + "/" + name, bundle + "/" + name));
        QFile file(bundle + "/Info.plist");
        ASSERT_TRUE(file.remove());
        if (c.kind == Kind::Folder) {
            ASSERT_TRUE(QDir().mkdir(file.fileName()));
        } else {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
            file.close();
        }
        if (c.kind == Kind::Unreadable) {
            ASSERT_TRUE(file.setPermissions(QFileDevice::WriteOwner));
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(NVXMID_PROGRAM), {"--home", dir.filePath("home"), "--bundle", bundle});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(out.contains("the bundle's Info.plist cannot be read (")) << out.toStdString();
        EXPECT_TRUE(out.contains(c.why, Qt::CaseInsensitive)) << out.toStdString();
        EXPECT_FALSE(out.contains("scene manifest")) << out.toStdString();
    }
}

#endif
