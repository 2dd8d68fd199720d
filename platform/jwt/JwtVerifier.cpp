/*
 * Turns JSON Web Keys into OpenSSL public keys and checks JWT signatures with them. fromJwk
 * filters on "use" and "kty", builds an EVP_PKEY from the Base64URL members through an OSSL_PARAM
 * builder, fixes the single algorithm the key serves and refuses a JWK whose "alg" disagrees.
 * keySetFromJson keeps each usable entry of "keys". verifySignature requires the token's header
 * algorithm to match the key's before an EVP SHA-256 digest verify over the signing input.
 */
#include "platform/jwt/JwtVerifier.h"

#include <QJsonArray>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace platform::jwt {

// Shared by every copy of a PublicKey; the EVP_PKEY is freed once, with the last copy, and may be
// null after a failed build.
struct PublicKey::Impl {
    ~Impl() { EVP_PKEY_free(key); }
    EVP_PKEY* key = nullptr;
    QString keyId;
    QString algorithm;
};

namespace {

// Owns the builder, the built parameter array and each pushed BIGNUM, so every early return
// releases them. The numbers are kept alive because OSSL_PARAM_BLD_to_param reads them later.
struct ParamBuild {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    std::vector<BIGNUM*> numbers;
    ~ParamBuild()
    {
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        for (BIGNUM* n : numbers) BN_free(n);
    }
    bool pushNumber(const char* name, const QByteArray& bigEndian)
    {
        BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(bigEndian.constData()),
                              static_cast<int>(bigEndian.size()), nullptr);
        if (!n) return false;
        numbers.push_back(n);
        return OSSL_PARAM_BLD_push_BN(bld, name, n) == 1;
    }
};

EVP_PKEY* keyFromParams(const char* type, ParamBuild& build)
{
    build.params = OSSL_PARAM_BLD_to_param(build.bld);
    if (!build.params) return nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, build.params);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// Gives no value when the member is absent, not a string, not Base64URL or empty, so a zero-length
// modulus or coordinate is refused. toLatin1 turns non-Latin-1 characters into '?', which
// base64UrlDecode rejects.
std::optional<QByteArray> member(const QJsonObject& jwk, const char* name)
{
    const QJsonValue v = jwk.value(QLatin1String(name));
    if (!v.isString()) return std::nullopt;
    auto bytes = base64UrlDecode(v.toString().toLatin1());
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    return bytes;
}

EVP_PKEY* rsaKey(const QJsonObject& jwk)
{
    auto n = member(jwk, "n");
    auto e = member(jwk, "e");
    if (!n || !e) return nullptr;
    ParamBuild build;
    if (!build.bld || !build.pushNumber(OSSL_PKEY_PARAM_RSA_N, *n) || !build.pushNumber(OSSL_PKEY_PARAM_RSA_E, *e))
        return nullptr;
    EVP_PKEY* key = keyFromParams("RSA", build);
    // A key that OpenSSL accepts is still refused below 2048 bits, e.g. one with a 1024-bit
    // modulus.
    if (key && EVP_PKEY_get_bits(key) < 2048) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

EVP_PKEY* p256Key(const QJsonObject& jwk)
{
    if (jwk.value(QLatin1String("crv")).toString() != QLatin1String("P-256")) return nullptr;
    auto x = member(jwk, "x");
    auto y = member(jwk, "y");
    // Each coordinate must be exactly 32 bytes, so one stripped of leading zero bytes is refused.
    // With the 0x04 uncompressed prefix, the point is 1 + 32 + 32 = 65 bytes.
    if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
    const QByteArray point = QByteArray(1, '\x04') + *x + *y;
    ParamBuild build;
    if (!build.bld ||
        OSSL_PARAM_BLD_push_utf8_string(build.bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.bld, OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                         static_cast<size_t>(point.size())) != 1)
        return nullptr;
    EVP_PKEY* key = keyFromParams("EC", build);
    if (!key) return nullptr;
    // fromdata takes the point as given; make sure it lies on the curve.
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool onCurve = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!onCurve) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

// JWS carries an ECDSA signature as r || s (32 bytes each); OpenSSL wants DER.
std::optional<QByteArray> derFromRawEcdsa(const QByteArray& raw)
{
    if (raw.size() != 64) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so on failure each is freed
    // on its own; the free functions accept null.
    if (!r || !s || !sig || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (length <= 0) return std::nullopt;
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
}

} // namespace

// An absent "use" passes; any other value, a non-string included, refuses the key. An unknown
// "kty" leaves the key null and ends in no value.
std::optional<PublicKey> PublicKey::fromJwk(const QJsonObject& jwk)
{
    const QJsonValue use = jwk.value(QLatin1String("use"));
    if (!use.isUndefined() && use.toString() != QLatin1String("sig")) return std::nullopt;
    const QString kty = jwk.value(QLatin1String("kty")).toString();
    auto impl = std::make_shared<Impl>();
    if (kty == QLatin1String("RSA")) {
        impl->key = rsaKey(jwk);
        impl->algorithm = QStringLiteral("RS256");
    } else if (kty == QLatin1String("EC")) {
        impl->key = p256Key(jwk);
        impl->algorithm = QStringLiteral("ES256");
    }
    if (!impl->key) return std::nullopt;
    const QJsonValue alg = jwk.value(QLatin1String("alg"));
    // Optional, but when present it must match the key type: an RSA JWK with "alg" "PS256" gives
    // no value.
    if (!alg.isUndefined() && alg.toString() != impl->algorithm) return std::nullopt;
    impl->keyId = jwk.value(QLatin1String("kid")).toString();
    return PublicKey(std::move(impl));
}

QString PublicKey::keyId() const { return impl_->keyId; }

QString PublicKey::algorithm() const { return impl_->algorithm; }

std::vector<PublicKey> keySetFromJson(const QJsonObject& jwks)
{
    std::vector<PublicKey> keys;
    for (const QJsonValue& entry : jwks.value(QLatin1String("keys")).toArray()) {
        if (!entry.isObject()) continue;
        if (auto key = PublicKey::fromJwk(entry.toObject())) keys.push_back(std::move(*key));
    }
    return keys;
}

bool verifySignature(const Jwt& jwt, const PublicKey& key)
{
    // Checked before any cryptography, so a header naming "none" or another algorithm fails here.
    if (jwt.algorithm() != key.algorithm()) return false;
    QByteArray signature = jwt.signature();
    // JWS carries r || s, but EVP's ECDSA verify needs DER.
    if (key.algorithm() == QLatin1String("ES256")) {
        auto der = derFromRawEcdsa(signature);
        if (!der) return false;
        signature = *der;
    }
    const QByteArray input = jwt.signingInput();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify returns 1 only for a signature that verifies, so errors and mismatches both
    // give false.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.impl_->key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                               static_cast<size_t>(signature.size()),
                               reinterpret_cast<const unsigned char*>(input.constData()),
                               static_cast<size_t>(input.size())) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

} // namespace platform::jwt
