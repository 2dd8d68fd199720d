#include "support/WaitUntil.h"
#include "vlmmcard/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#ifdef NVXMID_PROGRAM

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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("NVXMID_BUNDLE");
    environment.remove("NVXMID_HOME");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NVXMID_PROGRAM), {"--home", home.path()});
    ASSERT_TRUE(process.waitForStarted());

    // The scene's first activation writes the card's first line (the state
    // the new card does not know yet); the sign-in screen may speak before it.
    const QByteArray firstCardLine =
        "\n" + vlmmcard::CardError(vlmmcard::CardError::Case::unknown).textForm().toUtf8() + " : ";
    QByteArray out;
    const bool spoke = testsupport::waitUntil([&] {
        out += process.readAllStandardOutput();
        return out.contains(firstCardLine) || process.state() == QProcess::NotRunning;
    });
    ASSERT_TRUE(spoke);
    ASSERT_EQ(process.state(), QProcess::Running) << out.toStdString() << process.readAllStandardError().toStdString();

    process.terminate();
    ASSERT_TRUE(process.waitForFinished(30000));
    out += process.readAllStandardOutput();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("동작 안함\n모바일 카드 종료\n").toUtf8())) << out.toStdString();
    EXPECT_TRUE(QFile::exists(home.path() + "/Library/TrbMcard.sqlite")) << "leaving the foreground made the store";
    // The user's, group's and others' bits; the owner's repeat the user's.
    const auto modes = [](QFileDevice::Permissions p) { return p & QFileDevice::Permissions(0x0777); };
    const auto user = QFileDevice::ReadUser | QFileDevice::WriteUser;
    EXPECT_EQ(modes(QFileInfo(home.path()).permissions()), user | QFileDevice::ExeUser);
    EXPECT_EQ(modes(old.permissions()), user);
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
