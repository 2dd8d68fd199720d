#pragma once
// Signature checks of JWTs against the public keys of a JSON Web Key Set:
// RS256 (RSA of at least 2048 bits, PKCS#1 v1.5 with SHA-256) and ES256
// (ECDSA on P-256 with SHA-256), on OpenSSL's EVP interface. Any other
// algorithm, "none" included, never verifies. Keys are immutable once made;
// any thread may call.
#include "platform/jwt/Jwt.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace platform::jwt {

class PublicKey {
public:
    // An RSA key ("kty" "RSA" with "n" and "e") or a P-256 key ("kty" "EC",
    // "crv" "P-256", "x" and "y"); no value for anything else, for a key
    // whose "use" is not "sig", and for a point that is not on the curve.
    static std::optional<PublicKey> fromJwk(const QJsonObject& jwk);

    QString keyId() const;
    // "RS256" or "ES256": the one algorithm this key verifies.
    QString algorithm() const;

    struct Impl;

private:
    explicit PublicKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
    friend bool verifySignature(const Jwt&, const PublicKey&);
};

// The usable keys of a key set ({"keys": [...]}); unusable entries are skipped.
std::vector<PublicKey> keySetFromJson(const QJsonObject& jwks);

// True when the token's header names the key's algorithm and the signature
// over "<header>.<payload>" verifies with the key.
bool verifySignature(const Jwt& jwt, const PublicKey& key);

} // namespace platform::jwt
