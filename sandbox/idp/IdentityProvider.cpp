/*
 * Runs a sandbox OpenID Connect provider on a LoopbackServer, with routes for discovery, the key
 * set, authorize and token under one issuer path. authorize checks the client, redirect, scope and
 * PKCE parameters, then stores a short-lived Grant under a random code. token redeems that code
 * once, checks the redirect and PKCE verifier, and answers with a random access token and an
 * ES256-signed ID token; with offline_access it adds a refresh token. The maps codes_,
 * refreshTokens_ and spentRefreshTokens_ hold this state between calls. A refresh token can
 * rotate, and reusing a spent one revokes every token from the same sign-in.
 */
#include "sandbox/idp/IdentityProvider.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/PropertyList.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace sandbox {
namespace {

// Appended to the server's base URL to form the issuer; all four routes and the discovery
// addresses are built under it.
const QString kIssuerPath = QStringLiteral("/oauth2/default");

QByteArray b64url(const QByteArray& bytes)
{
    // JWT segments and the PKCE challenge are both compared in this unpadded URL-safe form; 32
    // input bytes give 43 characters.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Fills whole 32-bit words from the system generator: the default 32 bytes are eight words, which
// come out as 43 Base64url characters.
QString randomToken(int bytes = 32)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return QString::fromLatin1(b64url(raw));
}

// Expiry checks and the iat claim all read the platform Scheduler's current clock rather than the
// system clock.
QDateTime now() { return platform::dispatch::Scheduler::current().now(); }

// OAuth error body with the given status; the no-store headers match the ones on successful token
// answers.
Answer oauthError(int status, const QString& error, const QString& description)
{
    Answer answer = Answer::json(QJsonObject{{"error", error}, {"error_description", description}}, status);
    answer.headers = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}};
    return answer;
}

// Shows the message HTML-escaped in a minimal page; authorize uses it where redirecting back is
// not yet allowed.
Answer page(int status, const QString& text)
{
    return Answer{status, QStringLiteral("<!doctype html><meta charset=\"utf-8\"><p>%1</p>").arg(text.toHtmlEscaped()).toUtf8(),
                  "text/html; charset=utf-8", {}};
}

// Each value is percent-encoded before it is added, and the query is set fully encoded in strict
// mode, so it replaces whatever query the target had.
Answer redirect(QUrl target, const QList<QPair<QString, QString>>& parameters)
{
    QUrlQuery query;
    for (const auto& [name, value] : parameters)
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    target.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return Answer{302, {}, "text/plain", {{"Location", target.toString(QUrl::FullyEncoded).toUtf8()}}};
}

// A missing parameter decodes to an empty string, so absent and empty values compare alike in
// every check below.
QString value(const QUrlQuery& query, const char* name)
{
    return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

} // namespace

// The signing key: an EC P-256 key made with OpenSSL, and its key id.
struct IdentityProvider::Key {
    // Throws when OpenSSL cannot make the key, so constructing the provider or rotating the key
    // throws too; the key id comes from 8 random bytes, which gives 11 characters.
    Key()
    {
        pkey = EVP_EC_gen("P-256");
        if (!pkey) throw std::runtime_error("sandbox identity provider: EC key generation failed");
        id = randomToken(8);
    }
    ~Key() { EVP_PKEY_free(pkey); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // The public key is read as an uncompressed point of 65 bytes, 0x04 then X then Y, so x is
    // taken at offset 1 and y at offset 33.
    QJsonObject publicJwk() const
    {
        unsigned char point[65];
        size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1 ||
            length != 65)
            throw std::runtime_error("sandbox identity provider: cannot read the public key");
        const QByteArray x(reinterpret_cast<const char*>(point + 1), 32);
        const QByteArray y(reinterpret_cast<const char*>(point + 33), 32);
        return {{"kty", "EC"},  {"crv", "P-256"}, {"use", "sig"}, {"alg", "ES256"}, {"kid", id},
                {"x", QString::fromLatin1(b64url(x))}, {"y", QString::fromLatin1(b64url(y))}};
    }

    // JWS ES256: the ECDSA signature over SHA-256, as r || s of 32 bytes each.
    QByteArray signature(const QByteArray& input) const
    {
        // Signs in two passes: the first call, with no buffer, yields the maximum DER length; the
        // second writes the signature and shrinks length to what was actually written.
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t length = 0;
        QByteArray der;
        bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
                  EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.constData()),
                                 static_cast<size_t>(input.size())) == 1;
        if (ok) {
            der.resize(static_cast<qsizetype>(length));
            ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &length,
                                reinterpret_cast<const unsigned char*>(input.constData()),
                                static_cast<size_t>(input.size())) == 1;
            der.resize(static_cast<qsizetype>(length));
        }
        // The context is freed on both the success and failure paths before any throw.
        EVP_MD_CTX_free(ctx);
        if (!ok) throw std::runtime_error("sandbox identity provider: signing failed");
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        // OpenSSL returns DER; JWS needs the raw pair, so the signature is parsed into r and s
        // here.
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        if (!sig) throw std::runtime_error("sandbox identity provider: bad signature encoding");
        QByteArray raw(64, '\0');
        // Left-pads each value to 32 bytes, so a short r or s still fills exactly its half of the
        // 64.
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(sig);
        return raw;
    }

    EVP_PKEY* pkey = nullptr;
    QString id;
};

// What a code or a refresh token stands for.
struct IdentityProvider::Grant {
    QString clientId;
    QString redirectUri;
    QString codeChallenge;
    QString nonce;
    QStringList scopes;
    DemoUser user;
    QDateTime expiresAt;
    // The sign-in a refresh token descends from (rotation revokes by it).
    QString signInId;
};

IdentityProvider::IdentityProvider(Settings settings)
    : settings_(std::move(settings)), key_(std::make_unique<Key>())
{
    server_.route("GET", kIssuerPath + QStringLiteral("/.well-known/openid-configuration"),
                  [this](const RecordedRequest&) { return discovery(); });
    server_.route("GET", kIssuerPath + QStringLiteral("/v1/keys"),
                  [this](const RecordedRequest&) { return Answer::json(keySet()); });
    server_.route("GET", kIssuerPath + QStringLiteral("/v1/authorize"),
                  [this](const RecordedRequest& r) { return authorize(r); });
    server_.route("POST", kIssuerPath + QStringLiteral("/v1/token"),
                  [this](const RecordedRequest& r) { return token(r); });
}

IdentityProvider::IdentityProvider() : IdentityProvider(Settings()) {}

IdentityProvider::~IdentityProvider() = default;

bool IdentityProvider::start() { return server_.start(); }

// The host and port come from the server, so the issuer, the discovery addresses and the iss claim
// all follow the address it listens on.
QString IdentityProvider::issuer() const { return server_.baseUrl().toString() + kIssuerPath; }

// Only the new key is published by keySet, so tokens signed before rotation no longer verify
// against the published set.
void IdentityProvider::rotateSigningKey() { key_ = std::make_unique<Key>(); }

// Only live tokens go; spentRefreshTokens_ is kept, so presenting a spent token still reports
// revocation.
void IdentityProvider::revokeRefreshTokens() { refreshTokens_.clear(); }

QJsonObject IdentityProvider::keySet() const { return {{"keys", QJsonArray{key_->publicJwk()}}}; }

QString IdentityProvider::sign(const QJsonObject& claims) const
{
    // The kid lets a client pick the matching entry from keySet.
    const QJsonObject header{{"alg", "ES256"}, {"kid", key_->id}, {"typ", "JWT"}};
    // The signature covers the ASCII text header.claims, both segments compact JSON in Base64url.
    const QByteArray input = b64url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                             b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(input + '.' + b64url(key_->signature(input)));
}

QVariantMap IdentityProvider::oktaPropertyList() const
{
    // The redirect address carries no port; authorize checks the scheme, host address and path but
    // never the port, so a loopback listener on any port matches.
    return {{"issuer", issuer()},
            {"clientId", settings_.clientId},
            {"scopes", QStringLiteral("openid profile email offline_access")},
            {"redirectUri", QStringLiteral("http://127.0.0.1") + settings_.redirectPath},
            {"logoutRedirectUri", QStringLiteral("http://127.0.0.1/logout")}};
}

bool IdentityProvider::writeOktaPropertyList(const QString& path) const
{
    return platform::plist::writeFileAtomically(path, oktaPropertyList());
}

Answer IdentityProvider::discovery() const
{
    const QString base = issuer();
    return Answer::json(QJsonObject{
        {"issuer", base},
        {"authorization_endpoint", base + "/v1/authorize"},
        {"token_endpoint", base + "/v1/token"},
        {"jwks_uri", base + "/v1/keys"},
        {"response_types_supported", QJsonArray{"code"}},
        {"grant_types_supported", QJsonArray{"authorization_code", "refresh_token"}},
        {"subject_types_supported", QJsonArray{"public"}},
        {"id_token_signing_alg_values_supported", QJsonArray{"ES256"}},
        {"code_challenge_methods_supported", QJsonArray{"S256"}},
        {"token_endpoint_auth_methods_supported", QJsonArray{"none"}},
        {"scopes_supported", QJsonArray{"openid", "profile", "email", "offline_access"}},
        {"claims_supported", QJsonArray{"iss", "sub", "aud", "iat", "exp", "nonce", "email", "name"}},
    });
}

Answer IdentityProvider::authorize(const RecordedRequest& request)
{
    const QUrlQuery& q = request.query;
    // Until client and redirect are known good, errors are shown, never
    // redirected: an unchecked redirect would hand codes to anyone.
    if (value(q, "client_id") != settings_.clientId) return page(400, QStringLiteral("Unknown client."));
    const QUrl redirectUri(value(q, "redirect_uri"), QUrl::StrictMode);
    // Comparing as addresses accepts only the literal IPv4 loopback: a name such as localhost or
    // the IPv6 loopback does not equal LocalHost.
    if (!redirectUri.isValid() || redirectUri.scheme() != QLatin1String("http") ||
        QHostAddress(redirectUri.host()) != QHostAddress(QHostAddress::LocalHost) ||
        redirectUri.path() != settings_.redirectPath || redirectUri.hasQuery() || redirectUri.hasFragment())
        return page(400, QStringLiteral("The redirect address is not registered for this client."));

    QList<QPair<QString, QString>> back;
    // Appends the error pair to back, and echoes state whenever the parameter is present, even
    // when its value is empty.
    const auto fail = [&](const QString& error, const QString& description) {
        back << qMakePair(QStringLiteral("error"), error)
             << qMakePair(QStringLiteral("error_description"), description);
        if (q.hasQueryItem(QStringLiteral("state"))) back << qMakePair(QStringLiteral("state"), value(q, "state"));
        return redirect(redirectUri, back);
    };
    if (value(q, "response_type") != QLatin1String("code"))
        return fail(QStringLiteral("unsupported_response_type"), QStringLiteral("Only the code flow is offered."));
    // Scopes are space-separated; repeated spaces yield no empty entries.
    const QStringList scopes = value(q, "scope").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!scopes.contains(QStringLiteral("openid")))
        return fail(QStringLiteral("invalid_scope"), QStringLiteral("The scope must include openid."));
    // 43 is the length of a SHA-256 digest in unpadded Base64url; only the length and method are
    // checked here, and the value itself is compared at redemption.
    if (value(q, "code_challenge").size() < 43 || value(q, "code_challenge_method") != QLatin1String("S256"))
        return fail(QStringLiteral("invalid_request"), QStringLiteral("PKCE with S256 is required."));
    if (!settings_.approve)
        return fail(QStringLiteral("access_denied"), QStringLiteral("The user refused the sign-in."));

    const QString code = randomToken();
    // The redirect URI is stored in its fully encoded form, and token compares the form's
    // redirect_uri to it as exact text.
    codes_[code] = Grant{settings_.clientId, redirectUri.toString(QUrl::FullyEncoded), value(q, "code_challenge"),
                         value(q, "nonce"), scopes, settings_.user, now().addSecs(settings_.codeLifetime), QString()};
    back << qMakePair(QStringLiteral("code"), code);
    if (q.hasQueryItem(QStringLiteral("state"))) back << qMakePair(QStringLiteral("state"), value(q, "state"));
    return redirect(redirectUri, back);
}

Answer IdentityProvider::token(const RecordedRequest& request)
{
    const QUrlQuery form = request.form();
    if (value(form, "client_id") != settings_.clientId)
        return oauthError(401, QStringLiteral("invalid_client"), QStringLiteral("Unknown client."));
    const QString grantType = value(form, "grant_type");

    if (grantType == QLatin1String("authorization_code")) {
        const auto found = codes_.find(value(form, "code"));
        if (found == codes_.end())
            return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("The code is unknown or used."));
        const Grant grant = found->second;
        // Erased before any further check, so an expired code or one redeemed with a wrong
        // verifier is still used up.
        codes_.erase(found); // a code works once, whatever happens next
        if (grant.expiresAt <= now())
            return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("The code has expired."));
        if (value(form, "redirect_uri") != grant.redirectUri)
            return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("The redirect address differs."));
        const QByteArray verifier = value(form, "code_verifier").toLatin1();
        // Recomputes the challenge as Base64url(SHA-256(verifier)); the verifier must also be 43
        // to 128 bytes long.
        const QString challenge =
            QString::fromLatin1(b64url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)));
        if (verifier.size() < 43 || verifier.size() > 128 || challenge != grant.codeChallenge)
            return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("PKCE verification failed."));
        QString refreshToken;
        // A refresh token is issued only for offline_access; the new signInId groups it with every
        // token that rotation later derives from it.
        if (grant.scopes.contains(QStringLiteral("offline_access"))) {
            Grant kept = grant;
            kept.signInId = randomToken();
            refreshToken = issueRefreshToken(kept);
        }
        // An empty nonce leaves the claim out; refreshed ID tokens never carry one.
        return tokenResponse(grant, grant.nonce.isEmpty() ? std::nullopt : std::optional<QString>(grant.nonce),
                             refreshToken);
    }

    if (grantType == QLatin1String("refresh_token")) return refresh(value(form, "refresh_token"));
    return oauthError(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unknown grant type."));
}

Answer IdentityProvider::refresh(const QString& presented)
{
    // Checked before the live map. Example: a sign-in yields R1; refreshing with R1 returns R2 and
    // marks R1 spent; presenting R1 again removes R2, which shares the signInId, and fails.
    if (const auto spent = spentRefreshTokens_.find(presented); spent != spentRefreshTokens_.end()) {
        // A rotated-out token used again: someone holds a copy, so the whole
        // grant goes.
        const QString signInId = spent->second;
        std::erase_if(refreshTokens_, [&](const auto& entry) { return entry.second.signInId == signInId; });
        return oauthError(400, QStringLiteral("invalid_grant"),
                          QStringLiteral("The refresh token was already used; the grant is revoked."));
    }
    const auto found = refreshTokens_.find(presented);
    if (found == refreshTokens_.end() || found->second.expiresAt <= now())
        return oauthError(400, QStringLiteral("invalid_grant"),
                          QStringLiteral("The refresh token is invalid or expired."));
    // Without rotation the same token comes back and its grant is unchanged, so its expiry is not
    // extended.
    if (!settings_.rotateRefreshTokens) return tokenResponse(found->second, std::nullopt, presented);

    const Grant grant = found->second;
    refreshTokens_.erase(found);
    // Remembers which sign-in the spent token belonged to, for the reuse check above.
    spentRefreshTokens_[presented] = grant.signInId;
    return tokenResponse(grant, std::nullopt, issueRefreshToken(grant));
}

QString IdentityProvider::issueRefreshToken(Grant grant)
{
    const QString refreshToken = randomToken();
    // The grant is taken by value, so only this stored copy gets the fresh expiry.
    grant.expiresAt = now().addSecs(settings_.refreshTokenLifetime);
    refreshTokens_[refreshToken] = std::move(grant);
    return refreshToken;
}

Answer IdentityProvider::tokenResponse(const Grant& grant, const std::optional<QString>& nonce,
                                       const QString& refreshToken)
{
    const qint64 issuedAt = now().toSecsSinceEpoch();
    QJsonObject body{{"token_type", "Bearer"},
                     {"access_token", randomToken()},
                     {"expires_in", settings_.accessTokenLifetime},
                     {"scope", grant.scopes.join(QLatin1Char(' '))}};
    if (!refreshToken.isEmpty()) body.insert("refresh_token", refreshToken);
    // exp is iat plus the ID-token lifetime: iat 1000 with a lifetime of 300 gives exp 1300.
    QJsonObject claims{{"iss", issuer()},       {"sub", grant.user.subject},
                       {"aud", grant.clientId}, {"iat", issuedAt},
                       {"exp", issuedAt + settings_.idTokenLifetime}};
    if (nonce) claims.insert("nonce", *nonce);
    // The email and name claims appear only when their scopes were granted.
    if (grant.scopes.contains(QStringLiteral("email"))) claims.insert("email", grant.user.email);
    if (grant.scopes.contains(QStringLiteral("profile"))) claims.insert("name", grant.user.name);
    // The hook runs after every claim is set and before signing, so the altered claims still carry
    // a valid signature.
    if (settings_.tamperIdToken) settings_.tamperIdToken(claims);
    body.insert("id_token", sign(claims));
    Answer answer = Answer::json(body);
    answer.headers = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}};
    return answer;
}

} // namespace sandbox
