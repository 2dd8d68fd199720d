// The default backend on machines without a Secret Service: memory, said
// once, and the probe returns instead of hanging. Each test runs in a
// process of its own, so the default is chosen afresh.
#include "platform/foundation/Log.h"
#include "platform/keychain/Keychain.h"

#include <QProcess>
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
    QProcess bus;
    bus.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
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
