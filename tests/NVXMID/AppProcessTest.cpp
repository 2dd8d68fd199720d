#include "support/WaitUntil.h"
#include "vlmmcard/Errors.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef NVXMID_PROGRAM

// The program as a user starts it: it finds its bundle beside itself, shows
// its window (offscreen here), and a termination request ends it the way
// closing the window does.
TEST(AppProcess, RunsFromTheBundleBesideItAndEndsCleanlyWhenAskedTo)
{
    QTemporaryDir home;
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
}

TEST(AppProcess, RefusesAnUnknownOption)
{
    QProcess process;
    process.start(QStringLiteral(NVXMID_PROGRAM), {"--no-such-option"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("no-such-option"));
}

#endif
