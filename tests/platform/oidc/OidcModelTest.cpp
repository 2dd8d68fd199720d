/*
 * Tests the sign-in client's parts in isolation: settings read from a dictionary or property list,
 * token expiry, credential storage in a keychain, PKCE authorization requests with their
 * redirects, and provider metadata. goodList supplies a valid settings dictionary, and with alters
 * or removes one entry of it. Tests that read the clock use TestEnvironment's scheduler, so time
 * moves only when a test advances it. Credential tests install a MemoryKeychain through
 * ScopedKeychain for the life of the guard, so Credential reads and writes that keychain.
 */
#include "platform/keychain/Keychain.h"
#include "platform/oidc/AuthorizationRequest.h"
#include "platform/oidc/Configuration.h"
#include "platform/oidc/Credential.h"
#include "platform/oidc/ProviderMetadata.h"
#include "platform/oidc/Token.h"
#include "platform/oidc/WebSignIn.h"
#include "sandbox/idp/IdentityProvider.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace platform::oidc;
using namespace std::chrono_literals;

namespace {

QVariantMap goodList()
{
    // The issuer ends with a slash and the scopes hold a double space; the first test expects both
    // to be normalized away.
    return {{"issuer", "https://idp.example/oauth2/default/"},
            {"clientId", "0oa8nvxmidsandbox01x"},
            {"scopes", "openid  profile email offline_access"},
            {"redirectUri", "http://127.0.0.1/callback"},
            {"logoutRedirectUri", "http://127.0.0.1/logout"}};
}

QVariantMap with(QVariantMap list, const QString& key, const QVariant& value)
{
    // An invalid QVariant, written {} at call sites, removes the key instead of setting it.
    if (value.isValid())
        list.insert(key, value);
    else
        list.remove(key);
    return list;
}

// A token as the client would have made it, with an unsigned ID token.
Token makeToken(const QString& id, const QDateTime& issuedAt, qint64 lifetime = 3600,
                std::optional<QString> refresh = QStringLiteral("rt-1"))
{
    sandbox::IdentityProvider signer;
    // Only email and name are set, which is all that later tests read back from the ID token.
    const auto idToken = IdToken::fromRaw(signer.sign({{"email", "a@b.example"}, {"name", "Hong"}}));
    // Arguments are id, access token, optional refresh token, optional ID token, issue time and
    // lifetime in seconds; the access token is derived from the id as at-<id>.
    return Token(id, "at-" + id, refresh, idToken, issuedAt, lifetime);
}

// A keychain that stores nothing.
class RefusingKeychain : public platform::keychain::MemoryKeychain {
public:
    // Every write fails, so a test can see how Credential::store reports a keychain error.
    bool set(const QString&, const QByteArray&) override { return false; }
};

} // namespace

TEST(OidcConfiguration, ReadsTheOktaKeys)
{
    const auto config = Configuration::fromDictionary(goodList());
    ASSERT_TRUE(config.ok()) << config.error().description.toStdString();
    // The trailing slash on the issuer is dropped.
    EXPECT_EQ(config.value().issuer, "https://idp.example/oauth2/default");
    EXPECT_EQ(config.value().clientId, "0oa8nvxmidsandbox01x");
    // scopeText joins the scopes with single spaces, so the double space of the list is gone.
    EXPECT_EQ(config.value().scopeText(), "openid profile email offline_access");
    EXPECT_EQ(config.value().redirectUri, QUrl("http://127.0.0.1/callback"));
    EXPECT_EQ(config.value().logoutRedirectUri, QUrl("http://127.0.0.1/logout"));

    // Scopes may also be given as a list of strings.
    const auto fromArray = Configuration::fromDictionary(with(goodList(), "scopes", QVariantList{"openid", "email"}));
    ASSERT_TRUE(fromArray.ok());
    EXPECT_EQ(fromArray.value().scopes, QStringList({"openid", "email"}));
}

TEST(OidcConfiguration, RefusesUnusableValues)
{
    const QVariantMap cases[] = {
        with(goodList(), "issuer", {}),
        with(goodList(), "issuer", "http://idp.example/oauth2/default"),
        with(goodList(), "issuer", "https://idp.example/oauth2?x=1"),
        with(goodList(), "issuer", 7),
        with(goodList(), "clientId", ""),
        with(goodList(), "scopes", "profile email"),
        with(goodList(), "redirectUri", {}),
        with(goodList(), "redirectUri", "http://localhost/callback"),
        with(goodList(), "redirectUri", "http://192.168.0.2/callback"),
        with(goodList(), "redirectUri", "https://127.0.0.1/callback"),
        with(goodList(), "redirectUri", "com.example.app:/callback"),
    };
    for (const auto& list : cases) {
        const auto config = Configuration::fromDictionary(list);
        EXPECT_FALSE(config.ok()) << QVariant(list).toString().toStdString();
        // The test reads error() only when the result is a failure, so a case that unexpectedly
        // succeeds does not read a missing error.
        if (!config) {
            EXPECT_EQ(config.error().code, OidcError::Code::InvalidConfiguration);
        }
    }
}

TEST(OidcConfiguration, SharedSignInNeedsAReadableOktaList)
{
    testsupport::TestEnvironment env;
    EXPECT_EQ(WebSignIn::shared(), nullptr); // no list in the bundle

    QFile garbage(env.bundlePath() + "/Okta.plist");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a property list");
    garbage.close();
    // An unreadable list also yields no shared instance, while fromPropertyList reports the parse
    // failure in its description.
    EXPECT_EQ(WebSignIn::shared(), nullptr);
    const auto unreadable = Configuration::fromPropertyList(garbage.fileName());
    ASSERT_FALSE(unreadable.ok());
    EXPECT_TRUE(unreadable.error().description.startsWith(
        "The sign-in settings are unusable: the \"Okta\" property list cannot be read (not a property list"))
        << unreadable.error().description.toStdString();

    // After the switch to the sandbox bundle, shared() succeeds with the sandbox provider's client
    // id.
    env.useSandboxBundle();
    const auto shared = WebSignIn::shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->configuration().clientId, sandbox::IdentityProvider::Settings().clientId);
    EXPECT_EQ(WebSignIn::shared(), shared); // made once and kept
    // Clearing the shared instance keeps it from reaching later tests.
    WebSignIn::setShared(nullptr);
}

TEST(OidcToken, ExpiresOnceIssueTimePlusLifetimeIsPast)
{
    testsupport::TestEnvironment env;
    // The token is issued at the scheduler's current time with a 60 second lifetime, so its expiry
    // follows that scheduler's clock.
    const Token token = makeToken("t", env.scheduler().now(), 60);
    EXPECT_FALSE(token.isExpired());
    env.scheduler().advanceBy(60s);
    EXPECT_FALSE(token.isExpired()); // the last instant still counts
    env.scheduler().advanceBy(1ms);
    // One millisecond past issuedAt plus 60 seconds is enough to expire it.
    EXPECT_TRUE(token.isExpired());
}

TEST(OidcCredential, StoresAndFindsTokensByIdentifierInTheKeychain)
{
    testsupport::TestEnvironment env;
    platform::keychain::MemoryKeychain keychain;
    platform::keychain::ScopedKeychain guard(keychain);

    EXPECT_FALSE(Credential::defaultCredential().has_value());
    const Token first = makeToken("first", env.scheduler().now());
    // The second token has no refresh token, so the stored copy must keep that absence through the
    // round trip.
    const Token second = makeToken("second", env.scheduler().now(), 60, std::nullopt);
    ASSERT_TRUE(Credential::store(first).ok());
    ASSERT_TRUE(Credential::store(second).ok());

    auto found = Credential::with("second");
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found.value().has_value());
    const Token& back = found.value()->token();
    EXPECT_EQ(back.accessToken(), "at-second");
    EXPECT_FALSE(back.refreshToken().has_value());
    EXPECT_EQ(back.idToken()->stringClaim("name"), QStringLiteral("Hong"));
    // The issue time and lifetime come back from the keychain as well, not only the secrets.
    EXPECT_EQ(back.issuedAt(), second.issuedAt());
    EXPECT_EQ(back.expiresIn(), 60);

    // The first token stored stays the default; storing again replaces it.
    ASSERT_TRUE(Credential::defaultCredential().has_value());
    EXPECT_EQ(Credential::defaultCredential()->id(), "first");
    // Storing under an existing id overwrites that credential. The new token keeps refresh token
    // rt-1, which idForRefreshToken then maps back to first.
    ASSERT_TRUE(Credential::store(Token("first", "at-new", "rt-1", std::nullopt, env.scheduler().now(), 5)).ok());
    EXPECT_EQ(Credential::defaultCredential()->token().accessToken(), "at-new");
    EXPECT_EQ(Credential::idForRefreshToken("rt-1"), QStringLiteral("first"));
    EXPECT_FALSE(Credential::idForRefreshToken("rt-unknown").has_value());

    auto missing = Credential::with("nobody");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value().has_value());
    // An empty identifier finds nothing instead of failing.
    EXPECT_FALSE(Credential::with("").value().has_value());

    // Secrets live in the keychain under the client's own names only.
    for (const QString& name : keychain.names()) EXPECT_TRUE(name.startsWith("oidc.")) << name.toStdString();
    // Nothing is written as a file under the home directory either.
    EXPECT_TRUE(QDir(env.homePath()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST(OidcCredential, FailuresAreErrors)
{
    testsupport::TestEnvironment env;
    platform::keychain::MemoryKeychain keychain;
    platform::keychain::ScopedKeychain guard(keychain);
    // Raw entries are written under the credential prefix. One is not JSON; the other is a valid
    // token whose own id is else but is stored under other.
    keychain.set("oidc.credential.broken", "{not json");
    keychain.set("oidc.credential.other", QJsonDocument(makeToken("else", env.scheduler().now()).toJson()).toJson());
    // Both must fail as unreadable, so a stored token's id has to match the name it is found
    // under.
    for (const char* id : {"broken", "other"}) {
        const auto found = Credential::with(id);
        ASSERT_FALSE(found.ok()) << id;
        EXPECT_EQ(found.error().code, OidcError::Code::UnreadableCredential);
    }
    // A default-constructed Token is refused for storage.
    EXPECT_FALSE(Credential::store(Token()).ok());

    RefusingKeychain refusing;
    // The nested guard installs the refusing keychain for the rest of the test.
    platform::keychain::ScopedKeychain refusingGuard(refusing);
    const auto stored = Credential::store(makeToken("t", env.scheduler().now()));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().code, OidcError::Code::Keychain);
    // The error must also carry nonempty text for the user.
    EXPECT_FALSE(stored.error().localizedDescription().isEmpty());
}

// RFC 7636, appendix B.
TEST(OidcAuthorizationRequest, ChallengeIsTheS256OfTheVerifier)
{
    EXPECT_EQ(AuthorizationRequest::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const auto a = AuthorizationRequest::create();
    const auto b = AuthorizationRequest::create();
    // 43 characters is the length of 32 bytes in unpadded base64url.
    EXPECT_EQ(a.codeVerifier().size(), 43);
    // Two requests share no verifier, state or nonce, and a request's state differs from its own
    // nonce.
    EXPECT_NE(a.codeVerifier(), b.codeVerifier());
    EXPECT_NE(a.state(), b.state());
    EXPECT_NE(a.nonce(), b.nonce());
    EXPECT_NE(a.state(), a.nonce());
    EXPECT_EQ(a.codeChallenge(), AuthorizationRequest::challengeFor(a.codeVerifier()));
}

TEST(OidcAuthorizationRequest, AddressCarriesEveryParameterIntact)
{
    const Configuration config = Configuration::fromDictionary(goodList()).value();
    // The state and nonce contain characters that need escaping in a query, so the test can see
    // each value come back intact once decoded.
    const AuthorizationRequest request("verifier-verifier-verifier-verifier-verifier", "s+t&a=te", "nonce 1");
    // The redirect passed here carries the listener's port and appears in the address instead of
    // the configured one.
    const QUrl url = request.url(QUrl("https://idp.example/oauth2/default/v1/authorize"), config,
                                 QUrl("http://127.0.0.1:50123/callback"));
    // The authorize endpoint is kept as given, apart from the added query.
    EXPECT_EQ(url.adjusted(QUrl::RemoveQuery), QUrl("https://idp.example/oauth2/default/v1/authorize"));
    const QUrlQuery query(url);
    const auto item = [&](const char* name) { return query.queryItemValue(name, QUrl::FullyDecoded); };
    EXPECT_EQ(item("response_type"), "code");
    EXPECT_EQ(item("client_id"), config.clientId);
    EXPECT_EQ(item("redirect_uri"), "http://127.0.0.1:50123/callback");
    EXPECT_EQ(item("scope"), "openid profile email offline_access");
    EXPECT_EQ(item("state"), "s+t&a=te");
    EXPECT_EQ(item("nonce"), "nonce 1");
    EXPECT_EQ(item("code_challenge"), request.codeChallenge());
    EXPECT_EQ(item("code_challenge_method"), "S256");
}

TEST(OidcAuthorizationRequest, RedirectMustCarryThisSignInsState)
{
    const AuthorizationRequest request("v", "state-1", "n");
    const QString issuer = "https://idp.example/oauth2/default";
    // Going by the cases, a redirect needs exactly one state, equal to the request's, and any iss
    // must equal the issuer. It needs a code unless it carries an error. A provider error with the
    // right state becomes Refused with its OAuth error, while one with the wrong state is a
    // StateMismatch, so state is checked first.
    struct Case {
        const char* query;
        std::optional<OidcError::Code> error; // none: the code "c0de" is accepted
        const char* oauthError = "";
    } cases[] = {
        {"code=c0de&state=state-1", std::nullopt},
        {"code=c0de&state=state-1&iss=https%3A%2F%2Fidp.example%2Foauth2%2Fdefault", std::nullopt},
        {"code=c0de&state=state-2", OidcError::Code::StateMismatch},
        {"code=c0de", OidcError::Code::StateMismatch},
        {"code=c0de&state=state-1&state=state-2", OidcError::Code::InvalidRedirect},
        {"code=c0de&state=state-1&iss=https%3A%2F%2Fevil.example", OidcError::Code::InvalidRedirect},
        {"state=state-1", OidcError::Code::InvalidRedirect},
        {"error=access_denied&error_description=No%20thanks&state=state-1", OidcError::Code::Refused,
         "access_denied"},
        {"error=access_denied&state=other", OidcError::Code::StateMismatch},
    };
    for (const auto& c : cases) {
        const auto result = request.codeFromRedirect(
            QUrl(QStringLiteral("http://127.0.0.1:50123/callback?") + c.query), issuer);
        // Cases without an expected error must yield the code c0de.
        if (!c.error) {
            ASSERT_TRUE(result.ok()) << c.query;
            EXPECT_EQ(result.value(), "c0de");
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.query;
        EXPECT_EQ(result.error().code, *c.error) << c.query;
        // oauthError defaults to empty, so every failure other than the provider's refusal must
        // leave it empty.
        EXPECT_EQ(result.error().oauthError, c.oauthError) << c.query;
    }
}

TEST(OidcProviderMetadata, MustNameTheIssuerAndHttpsEndpoints)
{
    const QString issuer = "https://idp.example/oauth2/default";
    // The smallest document the test accepts: issuer plus the authorization, token and key set
    // endpoints.
    const QJsonObject good{{"issuer", issuer},
                           {"authorization_endpoint", issuer + "/v1/authorize"},
                           {"token_endpoint", issuer + "/v1/token"},
                           {"jwks_uri", issuer + "/v1/keys"}};
    const auto metadata = ProviderMetadata::fromJson(good, issuer);
    ASSERT_TRUE(metadata.ok());
    EXPECT_EQ(metadata.value().tokenEndpoint, QUrl(issuer + "/v1/token"));

    QJsonObject otherIssuer = good;
    otherIssuer["issuer"] = "https://evil.example";
    QJsonObject plainHttp = good;
    plainHttp["token_endpoint"] = "http://idp.example/v1/token";
    QJsonObject noKeys = good;
    noKeys.remove("jwks_uri");
    // A different issuer, an http endpoint or a missing jwks_uri each make the document an invalid
    // response.
    for (const auto& doc : {otherIssuer, plainHttp, noKeys}) {
        const auto refused = ProviderMetadata::fromJson(doc, issuer);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, OidcError::Code::InvalidResponse);
    }
}
