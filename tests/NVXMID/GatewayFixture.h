#pragma once
// A private world for tests of the app's gateway calls: a temporary app
// home, the sandbox gateway running over TLS on loopback, a copy of the
// repository's bundle whose "GatewayHost" names that gateway, the HTTP client
// trusting the sandbox CA, an in-memory keychain, and a capture of the log.
// Runs on the real scheduler: completions arrive through the Qt event loop,
// which wait() turns until a condition holds. Main thread only.
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"
#include "sandbox/common/BundleCopy.h"
#include "sandbox/common/SandboxTls.h"
#include "sandbox/gateway/Gateway.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"
#include "support/ScopedExtraTrustedCa.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace testsupport {

class GatewayFixture : public ::testing::Test {
protected:
    // The client id of the repository's sandbox bundle.
    static QString sandboxClientID()
    {
        return platform::Bundle(sourceBundlePath()).string("GatewayClientID").value_or(QString());
    }
    static QString sourceBundlePath() { return TestEnvironment::sandboxBundlePath(); }

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        platform::AppHome::setPath(root.filePath("home"));
        ASSERT_TRUE(gateway.start());
        setBundle({});
        ASSERT_TRUE(sandbox::writeCaCertificate(root.filePath("ca.pem")));
        trustedCa.trust(root.filePath("ca.pem"));
    }

    void TearDown() override
    {
        TestEnvironment::resetSharedState();
        platform::Bundle::setMainResourcePath(QString());
        platform::AppHome::setPath(QString());
    }

    // Makes a fresh copy of the sandbox bundle the main bundle, pointed at
    // the gateway, with `values` set in its Info.plist besides.
    void setBundle(QVariantMap values)
    {
        values.insert("GatewayHost", gateway.host());
        const QString path = root.filePath(QStringLiteral("bundle%1").arg(++bundles_));
        ASSERT_TRUE(sandbox::writeBundleCopy(sourceBundlePath(), path, values));
        platform::Bundle::setMainResourcePath(path);
    }

    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

    bool wait(const std::function<bool()>& condition) { return testsupport::waitUntil(condition); }

    QTemporaryDir root;
    testsupport::ScopedExtraTrustedCa trustedCa;
    sandbox::Gateway gateway{sandboxClientID()};
    platform::keychain::MemoryKeychain keychain;
    platform::keychain::ScopedKeychain keychainGuard{keychain};
    platform::LogCapture log;

private:
    int bundles_ = 0;
};

} // namespace testsupport
