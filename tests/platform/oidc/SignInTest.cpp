/*
 * Runs full sign-ins against a sandbox identity provider served over TLS on this machine, with its
 * CA trusted for each test. SignInTest starts the provider and trusts its CA. Its signIn and
 * refresh helpers start an asynchronous call and pump the test scheduler until the callback fires,
 * and turn a timeout into a Cancelled error. HeadlessAgent opens the authorize address in place of
 * a browser, while ForgingAgent calls the listener's redirect address with a query of its own. The
 * tests check the tokens, the provider's recorded requests, error codes, and the cancellation of
 * an overlapping sign-in.
 */
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"
#include "platform/oidc/Credential.h"
#include "platform/oidc/WebSignIn.h"
#include "sandbox/common/ConnectProxy.h"
#include "sandbox/common/Http2Server.h"
#include "sandbox/common/SandboxTls.h"
#include "sandbox/idp/IdentityProvider.h"
#include "support/ScopedApplicationProxy.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"
#include "support/ScopedExtraTrustedCa.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace platform::oidc;
using namespace std::chrono_literals;

namespace {

// A user agent that answers the listener itself with a redirect of its own
// making, the way a page or a program other than the provider could.
class ForgingAgent : public UserAgent {
public:
    explicit ForgingAgent(QString query) : query_(std::move(query)) {}
    void open(const QUrl& url, QWidget*, Failed) override
    {
        // Reads the redirect_uri the client put into the authorization address, so the forged call
        // reaches the listener on whatever port it chose.
        QUrl redirect(QUrlQuery(url).queryItemValue("redirect_uri", QUrl::FullyDecoded));
        // The forged query replaces whatever the redirect address carried.
        redirect.setQuery(query_);
        // The reply is kept until the next open or the agent's destruction; this agent never
        // reports failure through the callback.
        reply_.reset(manager_.get(QNetworkRequest(redirect)));
    }

private:
    QString query_;
    QNetworkAccessManager manager_;
    std::unique_ptr<QNetworkReply> reply_;
};

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(idp.start());
        // The provider's CA is written to the temporary directory and trusted, so HTTPS requests
        // to the provider pass certificate checks.
        ASSERT_TRUE(sandbox::writeCaCertificate(dir.filePath("ca.pem")));
        trustedCa.trust(dir.filePath("ca.pem"));
    }

    // The repository's "Okta" list, pointed at the running provider.
    Configuration config()
    {
        // Reads the settings list from the sandbox bundle and swaps in only the running provider's
        // issuer; every other value comes from the list.
        auto c = Configuration::fromPropertyList(testsupport::TestEnvironment::sandboxBundlePath() + "/Okta.plist");
        EXPECT_TRUE(c.ok());
        Configuration out = c.value();
        out.issuer = idp.issuer();
        return out;
    }


    Result<Token> signIn(WebSignIn& auth)
    {
        std::optional<Result<Token>> result;
        auth.signInWithBrowser(nullptr, [&](const Result<Token>& r) { result = r; });
        // The callback must not run before signInWithBrowser returns, even when the sign-in fails
        // at once.
        EXPECT_FALSE(result.has_value()); // never from inside the call
        // Pumps the scheduler until a result arrives; if none does, a Cancelled error is returned
        // below.
        EXPECT_TRUE(testsupport::pump(env.scheduler(), [&] { return result.has_value(); }));
        return result ? *result : Result<Token>(OidcError{OidcError::Code::Cancelled, "timed out"});
    }

    Result<Token> refresh(WebSignIn& auth, const QString& refreshToken)
    {
        std::optional<Result<Token>> result;
        auth.client().refresh(refreshToken, [&](const Result<Token>& r) { result = r; });
        EXPECT_TRUE(testsupport::pump(env.scheduler(), [&] { return result.has_value(); }));
        return result ? *result : Result<Token>(OidcError{OidcError::Code::Cancelled, "timed out"});
    }

    // Counts calls to the token endpoint, which shows whether any code exchange took place.
    int tokenRequests() { return idp.server().requests("/oauth2/default/v1/token").size(); }

    testsupport::TestEnvironment env;
    platform::keychain::MemoryKeychain keychain;
    // Installs the memory keychain for the fixture's lifetime, so Credential calls in each test
    // see only this keychain.
    platform::keychain::ScopedKeychain keychainGuard{keychain};
    sandbox::IdentityProvider idp;
    QTemporaryDir dir;
    testsupport::ScopedExtraTrustedCa trustedCa;
};

} // namespace

TEST_F(SignInTest, WebSignInEndsWithAVerifiedTokenThatCanBeStored)
{
    WebSignIn auth(config(), std::make_shared<HeadlessAgent>());
    const Result<Token> result = signIn(auth);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    const Token& token = result.value();
    EXPECT_FALSE(token.id().isEmpty());
    EXPECT_FALSE(token.accessToken().isEmpty());
    ASSERT_TRUE(token.refreshToken().has_value());
    ASSERT_TRUE(token.idToken().has_value());
    EXPECT_EQ(token.idToken()->stringClaim("email"), QStringLiteral("gildong.hong@nvx-air.example"));
    EXPECT_EQ(token.idToken()->stringClaim("name"), QStringLiteral("홍길동"));
    // The issue time comes from the scheduler's clock, and the sandbox provider grants a one-hour
    // lifetime unless a test changes it.
    EXPECT_EQ(token.issuedAt(), env.scheduler().now());
    EXPECT_EQ(token.expiresIn(), 3600);
    EXPECT_FALSE(token.isExpired());

    // The provider saw PKCE and a redirect on the port the listener chose.
    const auto authorize = idp.server().requests("/oauth2/default/v1/authorize").at(0);
    EXPECT_EQ(authorize.query.queryItemValue("code_challenge_method"), "S256");
    const QUrl redirect(authorize.query.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    EXPECT_EQ(redirect.host(), "127.0.0.1");
    // A positive port shows the listener bound a real port and put it into the redirect.
    EXPECT_GT(redirect.port(), 0);

    ASSERT_TRUE(Credential::store(token).ok());
    const auto stored = Credential::with(token.id());
    ASSERT_TRUE(stored.ok() && stored.value().has_value());
    EXPECT_EQ(stored.value()->token().idToken()->raw(), token.idToken()->raw());
}

TEST_F(SignInTest, ListensOnTheConfiguredPortWhenTheRedirectNamesOne)
{
    QTcpServer probe;
    // Gets a free loopback port from the system and releases it, so the configuration can name a
    // port that was just free.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    Configuration fixed = config();
    fixed.redirectUri.setPort(port);
    WebSignIn auth(fixed, std::make_shared<HeadlessAgent>());
    ASSERT_TRUE(signIn(auth).ok());
    const auto authorize = idp.server().requests("/oauth2/default/v1/authorize").at(0);
    EXPECT_EQ(QUrl(authorize.query.queryItemValue("redirect_uri", QUrl::FullyDecoded)).port(), port);
}

TEST_F(SignInTest, RefusalByTheProviderEndsTheSignInWithItsError)
{
    // The provider answers the authorization with access_denied instead of a code.
    idp.settings().approve = false;
    WebSignIn auth(config(), std::make_shared<HeadlessAgent>());
    const Result<Token> result = signIn(auth);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, OidcError::Code::Refused);
    EXPECT_EQ(result.error().oauthError, "access_denied");
    // No code exchange follows a refusal.
    EXPECT_EQ(tokenRequests(), 0);
}

TEST_F(SignInTest, ForgedRedirectIsRefusedBeforeAnyCodeExchange)
{
    // The forged state cannot match the request's state, so the redirect is rejected and no token
    // request is sent.
    WebSignIn auth(config(), std::make_shared<ForgingAgent>("code=stolen&state=guessed"));
    const Result<Token> result = signIn(auth);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, OidcError::Code::StateMismatch);
    EXPECT_EQ(tokenRequests(), 0);
}

TEST_F(SignInTest, IdTokenThatFailsAChecksRefusesTheToken)
{
    struct Case {
        const char* what;
        // Each tamper function edits the ID token claims the provider issues. Setting exp equal to
        // iat makes the token expired from the moment it is issued.
        std::function<void(QJsonObject&)> tamper;
    } cases[] = {
        {"wrong audience", [](QJsonObject& c) { c["aud"] = "another-client"; }},
        {"wrong nonce", [](QJsonObject& c) { c["nonce"] = "replayed"; }},
        {"wrong issuer", [](QJsonObject& c) { c["iss"] = "https://127.0.0.1:1/oauth2/default"; }},
        {"expired", [](QJsonObject& c) { c["exp"] = c["iat"]; }},
    };
    for (const auto& c : cases) {
        // The tamper setting is replaced for each case, and each case uses a fresh WebSignIn.
        idp.settings().tamperIdToken = c.tamper;
        WebSignIn auth(config(), std::make_shared<HeadlessAgent>());
        const Result<Token> result = signIn(auth);
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().code, OidcError::Code::InvalidIdToken) << c.what;
    }
}

TEST_F(SignInTest, ProviderWithoutTrustedCertificateIsNeverReached)
{
    // An empty extra CA file removes the sandbox CA, so the provider's certificate fails
    // verification and no request reaches it.
    ASSERT_TRUE(platform::http::HttpClient::setExtraTrustedCaFile({}));
    WebSignIn auth(config(), std::make_shared<HeadlessAgent>());
    const Result<Token> result = signIn(auth);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, OidcError::Code::Network);
    EXPECT_TRUE(idp.server().requests().isEmpty());
}

TEST_F(SignInTest, NewerSignInCancelsTheOneStillRunning)
{
    WebSignIn auth(config(), std::make_shared<HeadlessAgent>());
    std::optional<Result<Token>> first;
    std::optional<Result<Token>> second;
    auth.signInWithBrowser(nullptr, [&](const Result<Token>& r) { first = r; });
    // The second call starts while the first is still waiting, which must end the first with
    // Cancelled.
    auth.signInWithBrowser(nullptr, [&](const Result<Token>& r) { second = r; });
    ASSERT_TRUE(testsupport::pump(env.scheduler(), [&] { return first && second; }));
    ASSERT_FALSE(first->ok());
    EXPECT_EQ(first->error().code, OidcError::Code::Cancelled);
    EXPECT_TRUE(second->ok());
}

TEST_F(SignInTest, ExpiredTokenIsRenewedWithItsRefreshToken)
{
    // A 60-second lifetime lets the test expire the token by moving the scheduler 61 seconds.
    idp.settings().accessTokenLifetime = 60;
    WebSignIn auth(config(), std::make_shared<HeadlessAgent>());
    const Result<Token> signedIn = signIn(auth);
    ASSERT_TRUE(signedIn.ok());
    ASSERT_TRUE(Credential::store(signedIn.value()).ok());
    env.scheduler().advanceBy(61s);
    EXPECT_TRUE(signedIn.value().isExpired());

    // The provider changed its signing key meanwhile; the client fetches the new one.
    idp.rotateSigningKey();
    // The renewed ID token is signed with a key the client has not yet seen, so refresh must fetch
    // the key set again to accept it.
    const Result<Token> renewed = refresh(auth, *signedIn.value().refreshToken());
    ASSERT_TRUE(renewed.ok()) << renewed.error().description.toStdString();
    EXPECT_FALSE(renewed.value().isExpired());
    EXPECT_NE(renewed.value().accessToken(), signedIn.value().accessToken());
    EXPECT_EQ(renewed.value().idToken()->stringClaim("email"), QStringLiteral("gildong.hong@nvx-air.example"));
    // It takes the place of the credential it renews.
    EXPECT_EQ(renewed.value().id(), signedIn.value().id());

    // A refresh token nobody stored gives a token with an identifier of its own.
    idp.settings().accessTokenLifetime = 3600;
    const Result<Token> again = signIn(auth);
    ASSERT_TRUE(again.ok());
    // This sign-in was never stored, so its refresh token maps to no credential and the renewed
    // token gets an id of its own.
    const Result<Token> loose = refresh(auth, *again.value().refreshToken());
    ASSERT_TRUE(loose.ok());
    EXPECT_NE(loose.value().id(), again.value().id());
}

TEST_F(SignInTest, RefusedRefreshEndsWithTheProvidersError)
{
    WebSignIn auth(config(), std::make_shared<HeadlessAgent>());
    const Result<Token> signedIn = signIn(auth);
    ASSERT_TRUE(signedIn.ok());
    // After revocation, the original refresh token, an unknown one and an empty one must all get
    // invalid_grant.
    idp.revokeRefreshTokens();
    for (const QString& refreshToken : {*signedIn.value().refreshToken(), QStringLiteral("made-up"), QString()}) {
        const Result<Token> result = refresh(auth, refreshToken);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, OidcError::Code::Refused);
        EXPECT_EQ(result.error().oauthError, "invalid_grant");
        // The text shown to the user must not echo the refresh token.
        EXPECT_FALSE(result.error().localizedDescription().contains(refreshToken.isEmpty() ? "\x01" : refreshToken));
    }
}

// The headless agent's requests are checked like every other: a provider
// whose certificate names another host (its common name aside) is never
// asked for the page.
TEST(HeadlessAgentTest, AProviderWhoseCertificateNamesAnotherHostIsNeverAsked)
{
    const sandbox::IssuedCertificate ca = sandbox::issueCa();
    const sandbox::IssuedCertificate leaf = sandbox::issueServerCertificate("idp.nvx.test", "DNS:other.nvx.test", ca);
    sandbox::Http2Server provider({leaf.certificate}, leaf.key);
    provider.route("/authorize", {302, {{"location", "http://127.0.0.1:1/callback"}}, {}});
    ASSERT_TRUE(provider.start());
    QTemporaryDir dir;
    const QString caPath = dir.filePath("ca.pem");
    ASSERT_TRUE(sandbox::writeCertificate(caPath, ca.certificate));
    testsupport::ScopedExtraTrustedCa trusted(caPath);
    // The proxy sends every tunnel to the provider's port, so a request addressed to idp.nvx.test
    // reaches the provider.
    sandbox::ConnectProxy proxy(static_cast<quint16>(provider.baseUrl().port()));
    ASSERT_TRUE(proxy.start());
    testsupport::ScopedApplicationProxy viaProxy(proxy.proxy());

    HeadlessAgent agent;
    std::optional<OidcError> failure;
    // The route would answer with a redirect to a closed local port, but the TLS handshake is
    // expected to fail before any request is made.
    agent.open(QUrl(QStringLiteral("https://idp.nvx.test:%1/authorize").arg(provider.baseUrl().port())), nullptr,
               [&](const OidcError& error) { failure = error; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(failure->code, OidcError::Code::UserAgent);
    // The provider sees no HTTP/2 stream, so the connection is refused during the handshake.
    EXPECT_TRUE(provider.streams().isEmpty()) << "nothing may pass a refused connection";
    // Exactly one tunnel is opened through the proxy, so the agent tries once and gives up.
    EXPECT_EQ(proxy.targets().size(), 1);
}
