/*
 * Assembles the sandbox for one run. It reads the gateway client ID from the app's bundle, starts
 * the identity provider, then builds and starts a gateway that checks ID tokens against that
 * provider. Because the copied bundle must name the gateway's address, it is written only after
 * the gateway listens, together with the provider's property list and the CA certificate. The door
 * reader comes last, from its sandbox settings. Any step that fails stops the rest and reports
 * through `error`.
 */
#include "sandbox/demo/DemoWorld.h"

#include "sandbox/common/BundleCopy.h"
#include "sandbox/common/SandboxTls.h"

#include "platform/foundation/Bundle.h"
#include "platform/jwt/Jwt.h"
#include "platform/jwt/JwtVerifier.h"

#include <QDir>
#include <QJsonArray>

namespace sandbox {

DemoWorld::DemoWorld(std::shared_ptr<platform::bluetooth::sim::Air> air) : air_(std::move(air)) {}

DemoWorld::~DemoWorld() = default;

bool DemoWorld::start(const QString& appBundle, const QString& folder, QString* error)
{
    // Stores the reason only when the caller gave somewhere to put it, and always yields false so
    // each step can return it directly.
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const platform::Bundle source(appBundle);
    const QString clientID = source.string(QStringLiteral("GatewayClientID")).value_or(QString());
    // Nothing starts without a client ID, because the gateway's Basic credentials and the token
    // audience both rest on it.
    if (clientID.isEmpty()) return fail(QStringLiteral("%1 has no Info.plist with a GatewayClientID").arg(appBundle));

    if (!idp_.start()) return fail(QStringLiteral("the identity provider cannot listen on 127.0.0.1"));
    gateway_ = std::make_unique<Gateway>(clientID);
    // A real gateway trusts its identity provider only: the ID token must carry
    // this provider's signature, issuer and the app's client as audience.
    gateway_->setIdTokenCheck([this](const QString& text) {
        const auto decoded = platform::jwt::decode(text);
        if (!decoded) return false;
        const auto& jwt = decoded.value();
        const QJsonValue audience = jwt.body().value(QStringLiteral("aud"));
        // An `aud` claim may be a single string or an array; either form passes when it holds the
        // provider's client ID.
        const bool forApp = audience.toString() == idp_.settings().clientId
                            || audience.toArray().contains(idp_.settings().clientId);
        if (jwt.stringClaim(QStringLiteral("iss")) != idp_.issuer() || !forApp) return false;
        // Any one key from the provider's current key set that verifies the signature is enough.
        for (const auto& key : platform::jwt::keySetFromJson(idp_.keySet()))
            if (platform::jwt::verifySignature(jwt, key)) return true;
        return false;
    });
    if (!gateway_->start()) return fail(QStringLiteral("the gateway cannot listen on 127.0.0.1"));

    const QDir dir(folder);
    bundlePath_ = dir.filePath(QStringLiteral("bundle"));
    caFile_ = dir.filePath(QStringLiteral("sandbox-ca.pem"));
    // The copy replaces GatewayHost with the running gateway's URL, so the app talks to this
    // gateway rather than the one the original bundle names.
    if (!writeBundleCopy(appBundle, bundlePath_, {{QStringLiteral("GatewayHost"), gateway_->host()}}))
        return fail(QStringLiteral("cannot copy the bundle %1 to %2").arg(appBundle, bundlePath_));
    if (!idp_.writeOktaPropertyList(QDir(bundlePath_).filePath(QStringLiteral("Okta.plist"))))
        return fail(QStringLiteral("cannot write Okta.plist into %1").arg(bundlePath_));
    if (!writeCaCertificate(caFile_)) return fail(QStringLiteral("cannot write %1").arg(caFile_));

    QString readerError;
    const auto config = reader::DoorReader::Config::load(reader::DoorReader::Config::sandboxConfigPath(), &readerError);
    if (!config) return fail(QStringLiteral("door reader settings: %1").arg(readerError));
    // The reader shares the air given to the constructor, so it is heard by whatever else is
    // linked to that air.
    reader_ = std::make_unique<reader::DoorReader>(air_, *config);
    return true;
}

QProcessEnvironment DemoWorld::appEnvironment(QProcessEnvironment base) const
{
    // The CA path is empty until `start` has set it, so this is meant for use after a successful
    // start.
    base.insert(QStringLiteral("NVXMID_EXTRA_CA"), caFile_);
    base.insert(QStringLiteral("NVXMID_OIDC_USER_AGENT"), QStringLiteral("headless"));
    base.insert(QStringLiteral("NVXMID_KEYCHAIN"), QStringLiteral("memory"));
    return base;
}

} // namespace sandbox
