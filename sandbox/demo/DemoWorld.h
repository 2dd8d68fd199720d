#pragma once
// Everything the app meets outside itself in a sandbox run, in one process:
// the identity provider and the gateway on loopback TLS (the gateway accepts
// only ID tokens that this provider signed for the app's client), a simulated
// door reader on the given air, and, written into a folder of the run, the
// sandbox CA's certificate and a copy of the app's bundle whose "GatewayHost"
// and Okta.plist name these servers. Used by the demo program and the
// end-to-end test. Main thread, like the servers.
//
//   sandbox::DemoWorld world(platform::bluetooth::sim::Air::shared());
//   world.start(appBundle, runFolder);   // false (and an error) when it cannot
//   // start the app with --bundle world.bundlePath(), NVXMID_EXTRA_CA=world.caFile()
#include "sandbox/gateway/Gateway.h"
#include "sandbox/idp/IdentityProvider.h"
#include "sandbox/reader/DoorReader.h"

#include <QProcessEnvironment>
#include <QString>
#include <memory>

namespace sandbox {

class DemoWorld {
public:
    explicit DemoWorld(std::shared_ptr<platform::bluetooth::sim::Air> air);
    ~DemoWorld();
    DemoWorld(const DemoWorld&) = delete;
    DemoWorld& operator=(const DemoWorld&) = delete;

    // Starts the servers and the reader and writes `folder`/bundle (a copy of
    // `appBundle`) and `folder`/sandbox-ca.pem. False, and `error` says why,
    // when something cannot start or be written.
    bool start(const QString& appBundle, const QString& folder, QString* error = nullptr);

    QString bundlePath() const { return bundlePath_; }
    QString caFile() const { return caFile_; }

    // What the app's process needs besides its options: the CA to trust, the
    // headless sign-in agent (which follows the provider's automatic
    // approval), and a keychain that ends with the process.
    QProcessEnvironment appEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // Valid once start() succeeded.
    IdentityProvider& identityProvider() { return idp_; }
    Gateway& gateway() { return *gateway_; }
    reader::DoorReader& reader() { return *reader_; }

private:
    std::shared_ptr<platform::bluetooth::sim::Air> air_;
    IdentityProvider idp_;
    std::unique_ptr<Gateway> gateway_;
    std::unique_ptr<reader::DoorReader> reader_;
    QString bundlePath_;
    QString caFile_;
};

} // namespace sandbox
