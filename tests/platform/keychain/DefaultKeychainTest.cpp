// The default backend on machines without a Secret Service: memory, said
// once, and the probe returns instead of hanging. Each test runs in a
// process of its own, so the default is chosen afresh.
#include "platform/foundation/Log.h"
#include "platform/keychain/Keychain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

using platform::keychain::Keychain;

namespace {

void expectMemoryFallbackSaidOnce()
{
    platform::LogCapture log;
    Keychain& first = Keychain::shared();
    ASSERT_TRUE(first.setText("apigeeToken", "secret-value"));
    EXPECT_EQ(Keychain::shared().text("apigeeToken"), QStringLiteral("secret-value"));
    EXPECT_EQ(&Keychain::shared(), &first);
    ASSERT_TRUE(first.remove("apigeeToken"));
    EXPECT_FALSE(first.get("apigeeToken").has_value());
    EXPECT_EQ(log.lines(), QStringList{"Keychain: no Secret Service; secrets are kept in memory only"});
    EXPECT_FALSE(log.contains("secret-value"));
}

TEST(DefaultKeychain, WithoutASessionBusFallsBackToMemory)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("XDG_RUNTIME_DIR");
    expectMemoryFallbackSaidOnce();
}

TEST(DefaultKeychain, ABusWithoutSecretServiceFallsBackToMemory)
{
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    // A private bus that knows no services to start, whatever this machine has installed.
    QTemporaryDir dir;
    QFile config(dir.filePath("bus.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + dir.path().toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
)");
    config.close();
    QProcess bus;
    bus.start(daemon, {"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(bus.waitForReadyRead());
    const QByteArray address = bus.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    expectMemoryFallbackSaidOnce();
    bus.terminate();
    bus.waitForFinished();
}

} // namespace
