/*
 * Exercises the sandbox identity provider end to end over HTTPS: discovery and its key set, the
 * authorize endpoint's error handling, the authorization-code exchange with PKCE, refresh tokens
 * with expiry, revocation and rotation, and writing a configuration property list. The fixture
 * starts the provider in SetUp. Every request goes through authorize, exchange, refresh or token,
 * and each of these ends in send, a single blocking request that never follows redirects, so a 302
 * and its Location can be inspected. Codes are read from the code item of a 302 Location and
 * passed straight to exchange. Lifetimes are checked by advancing the test environment's scheduler
 * rather than by waiting.
 */
#include "platform/jwt/Jwt.h"
#include "platform/jwt/JwtVerifier.h"
#include "sandbox/common/SandboxTls.h"
#include "sandbox/idp/IdentityProvider.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Holds the parts of one HTTP reply that the tests read; status stays 0 when the reply carried no
// HTTP status, for example when the request timed out or failed before a response.
struct Reply {
    int status = 0;
    QUrl location;
    QByteArray body;
    // Returns an empty object when the body is not a JSON object, so value("error") on such a
    // reply reads as an empty string instead of failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString locationItem(const char* name) const
    {
        // Fully decoded, so a value that was percent-encoded in the redirect, such as the state
        // "st+ate/1", compares equal to its raw form.
        return QUrlQuery(location).queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    }
};

// RFC 7636, appendix B (challenge checked with the openssl command line:
// printf '<verifier>' | openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d '=').
const QString kVerifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
const QString kChallenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
// The unknown-redirect test changes this address's path, host, scheme or query and expects each
// variant to be refused, while the unchanged address leads to a 302 back to it.
const QString kRedirect = QStringLiteral("http://127.0.0.1:49152/callback");

class IdentityProviderTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs when the provider cannot start.
    void SetUp() override { ASSERT_TRUE(idp.start()); }

    // One exchange with plain Qt networking (no redirect followed), trusting the sandbox CA.
    Reply send(const QUrl& url, const QUrlQuery* form = nullptr)
    {
        // A fresh manager per call, so no connection or cookie state carries from one request to
        // the next.
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Adds the sandbox CA to the default TLS configuration, so the handshake accepts the
        // provider's certificate while verification stays on.
        tls.addCaCertificate(sandbox::tlsIdentity().caCertificate);
        request.setSslConfiguration(tls);
        // Manual redirects keep the authorize endpoint's 302 as the reply itself, with its
        // Location header intact for the tests to read.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Set on GETs as well; only the POST form body uses it.
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        // Callers have already percent-encoded each value, and FullyEncoded writes that text out
        // unchanged as the form body.
        QNetworkReply* reply = form ? manager.post(request, form->query(QUrl::FullyEncoded).toUtf8())
                                    : manager.get(request);
        bool done = false;
        Reply out;
        // The lambda captures locals by reference; this works because send does not return until
        // waitUntil has seen done or given up.
        QObject::connect(reply, &QNetworkReply::finished, [&] {
            done = true;
            out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            out.location = QUrl(QString::fromUtf8(reply->rawHeader("Location")));
            out.body = reply->readAll();
        });
        // EXPECT rather than ASSERT because this function returns a value; on a timeout the test
        // goes on with an empty Reply whose status is 0.
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }));
        delete reply;
        return out;
    }

    // Paths are appended to the issuer string, the same form the discovery test expects for
    // token_endpoint.
    QUrl endpoint(const QString& path) const { return QUrl(idp.issuer() + path); }

    // Builds the default authorization request. An override replaces the value of the parameter
    // with the same name, and names listed in drop are left out. An override for a name that is
    // not among the defaults is ignored. Example: {{"scope", "profile email"}} keeps every other
    // default and removes openid from the scope.
    Reply authorize(QList<QPair<QString, QString>> overrides = {}, const QStringList& drop = {})
    {
        QList<QPair<QString, QString>> items = {
            {"response_type", "code"}, {"client_id", idp.settings().clientId},
            {"redirect_uri", kRedirect}, {"scope", "openid profile email offline_access"},
            {"state", "st+ate/1"},       {"nonce", "n-0S6_WzA2Mj"},
            {"code_challenge", kChallenge}, {"code_challenge_method", "S256"},
        };
        // When two overrides name the same parameter, the later one wins because each match
        // overwrites the value.
        for (auto& item : items)
            for (const auto& o : overrides)
                if (item.first == o.first) item.second = o.second;
        QUrlQuery query;
        for (const auto& [name, value] : items)
            if (!drop.contains(name)) query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        QUrl url = endpoint("/v1/authorize");
        // StrictMode makes setQuery take the already encoded text as it is, without re-encoding
        // the escapes.
        url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
        return send(url);
    }

    // POSTs a form to the token endpoint, with the same manual encoding, so codes and tokens
    // containing reserved characters arrive unchanged.
    Reply token(const QList<QPair<QString, QString>>& items)
    {
        QUrlQuery form;
        for (const auto& [name, value] : items) form.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        return send(endpoint("/v1/token"), &form);
    }

    // The defaults match the ones authorize sends, so exchange(code) alone is the successful case;
    // tests pass another verifier or redirect to see the grant refused.
    Reply exchange(const QString& code, const QString& verifier = kVerifier, const QString& redirect = kRedirect)
    {
        return token({{"grant_type", "authorization_code"}, {"client_id", idp.settings().clientId},
                      {"code", code}, {"redirect_uri", redirect}, {"code_verifier", verifier}});
    }

    Reply refresh(const QString& refreshToken)
    {
        return token({{"grant_type", "refresh_token"}, {"client_id", idp.settings().clientId},
                      {"refresh_token", refreshToken}});
    }

    // env is declared before idp, so it is constructed first and destroyed last; the id-token iat
    // checks compare against env.scheduler().now().
    testsupport::TestEnvironment env;
    sandbox::IdentityProvider idp;
};

} // namespace

TEST_F(IdentityProviderTest, DiscoveryNamesItsEndpointsAndKeysVerifyItsTokens)
{
    // The discovery document is fetched through the same TLS path as every other request.
    const QJsonObject doc = send(endpoint("/.well-known/openid-configuration")).json();
    EXPECT_EQ(doc.value("issuer").toString(), idp.issuer());
    EXPECT_EQ(doc.value("token_endpoint").toString(), idp.issuer() + "/v1/token");
    EXPECT_EQ(doc.value("code_challenge_methods_supported").toArray(), QJsonArray{"S256"});

    // The key set is fetched from the jwks_uri named in the document, not from a path the test
    // assumes.
    const auto keys = platform::jwt::keySetFromJson(send(QUrl(doc.value("jwks_uri").toString())).json());
    ASSERT_EQ(keys.size(), 1u);
    // sign is used directly, outside any flow, only to obtain a token signed with the current key.
    const auto jwt = platform::jwt::decode(idp.sign({{"sub", "x"}}));
    ASSERT_TRUE(jwt.ok());
    EXPECT_TRUE(platform::jwt::verifySignature(jwt.value(), keys[0]));

    // After rotation the key set again holds exactly one key under a new id, so a token signed
    // before rotation no longer verifies against any published key.
    idp.rotateSigningKey();
    const auto rotated = platform::jwt::keySetFromJson(send(QUrl(doc.value("jwks_uri").toString())).json());
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_NE(rotated[0].keyId(), keys[0].keyId());
    EXPECT_FALSE(platform::jwt::verifySignature(jwt.value(), rotated[0]));
}

TEST_F(IdentityProviderTest, UnknownClientOrRedirectIsShownAnErrorAndNeverRedirected)
{
    // Each case changes exactly one parameter; on failure the changed value is printed.
    const QList<QPair<QString, QString>> cases[] = {
        {{"client_id", "someone-else"}},
        {{"redirect_uri", "http://127.0.0.1:49152/elsewhere"}},
        {{"redirect_uri", "http://evil.example/callback"}},
        {{"redirect_uri", "https://127.0.0.1:49152/callback"}},
        {{"redirect_uri", "http://127.0.0.1:49152/callback?x=1"}},
    };
    for (const auto& overrides : cases) {
        const Reply reply = authorize(overrides);
        EXPECT_EQ(reply.status, 400) << overrides.first().second.toStdString();
        // No Location header: the error is answered directly with 400 rather than by a redirect to
        // the unverified client's address.
        EXPECT_TRUE(reply.location.isEmpty());
    }
}

TEST_F(IdentityProviderTest, BadRequestsAndRefusalGoBackToTheRedirectWithTheirError)
{
    // The drop list removes a parameter entirely, and refuse switches off approval through
    // settings().approve.
    struct Case {
        QList<QPair<QString, QString>> overrides;
        QStringList drop;
        bool refuse;
        const char* error;
    } cases[] = {
        {{{"response_type", "token"}}, {}, false, "unsupported_response_type"},
        {{{"scope", "profile email"}}, {}, false, "invalid_scope"},
        {{{"code_challenge_method", "plain"}}, {}, false, "invalid_request"},
        {{}, {"code_challenge"}, false, "invalid_request"},
        {{}, {}, true, "access_denied"},
    };
    for (const auto& c : cases) {
        // approve is set on every iteration, so the refusal case, listed last, cannot leave
        // approval off for the cases before it.
        idp.settings().approve = !c.refuse;
        const Reply reply = authorize(c.overrides, c.drop);
        EXPECT_EQ(reply.status, 302) << c.error;
        // With the query removed, the Location must be exactly the request's redirect, so the
        // error reaches the client at its own callback.
        EXPECT_EQ(reply.location.adjusted(QUrl::RemoveQuery), QUrl(kRedirect));
        EXPECT_EQ(reply.locationItem("error"), c.error);
        // The state comes back decoded to the same value, so its '+' and '/' survive the round
        // trip.
        EXPECT_EQ(reply.locationItem("state"), "st+ate/1");
        // No case may carry a code alongside its error.
        EXPECT_TRUE(reply.locationItem("code").isEmpty());
    }
}

TEST_F(IdentityProviderTest, ApprovedCodeBuysSignedTokensOnceWithTheRightVerifier)
{
    const Reply approved = authorize();
    ASSERT_EQ(approved.status, 302);
    EXPECT_EQ(approved.locationItem("state"), "st+ate/1");
    const QString code = approved.locationItem("code");
    ASSERT_FALSE(code.isEmpty());

    // Appending one character to the verifier changes its SHA-256, so it no longer matches
    // kChallenge and the grant is refused.
    EXPECT_EQ(exchange(code, kVerifier + "x").json().value("error").toString(), "invalid_grant");
    // The failed attempt used the code up.
    EXPECT_EQ(exchange(code).json().value("error").toString(), "invalid_grant");

    // A second authorization yields a new, unused code for the successful exchange.
    const QString fresh = authorize().locationItem("code");
    const Reply tokens = exchange(fresh);
    ASSERT_EQ(tokens.status, 200) << tokens.body.toStdString();
    const QJsonObject json = tokens.json();
    EXPECT_EQ(json.value("token_type").toString(), "Bearer");
    // 3600 is the access token lifetime the provider reports, and the id token's exp minus iat
    // below equals the same value.
    EXPECT_EQ(json.value("expires_in").toInt(), 3600);
    EXPECT_FALSE(json.value("access_token").toString().isEmpty());
    EXPECT_FALSE(json.value("refresh_token").toString().isEmpty());

    const auto idToken = platform::jwt::decode(json.value("id_token").toString());
    ASSERT_TRUE(idToken.ok());
    // The key set is read straight from idp instead of over HTTP; only the first key is tried.
    const auto keys = platform::jwt::keySetFromJson(idp.keySet());
    EXPECT_TRUE(platform::jwt::verifySignature(idToken.value(), keys.at(0)));
    const QVariantMap claims = idToken.value().claims();
    EXPECT_EQ(claims.value("iss").toString(), idp.issuer());
    EXPECT_EQ(claims.value("aud").toString(), idp.settings().clientId);
    // The nonce sent to authorize is carried into the id token issued for that code.
    EXPECT_EQ(claims.value("nonce").toString(), "n-0S6_WzA2Mj");
    EXPECT_EQ(claims.value("email").toString(), "gildong.hong@nvx-air.example");
    EXPECT_EQ(claims.value("name").toString(), QStringLiteral("홍길동"));
    // iat equals the scheduler's virtual time in whole seconds, which shows that the provider
    // reads time from the test scheduler.
    EXPECT_EQ(claims.value("iat").toLongLong(), env.scheduler().now().toSecsSinceEpoch());
    EXPECT_EQ(claims.value("exp").toLongLong() - claims.value("iat").toLongLong(), 3600);
}

TEST_F(IdentityProviderTest, CodeIsRefusedForAnotherRedirectOrAfterItsLifetime)
{
    // The code was issued for kRedirect, but the exchange names port 49153, so the grant is
    // refused.
    EXPECT_EQ(exchange(authorize().locationItem("code"), kVerifier, "http://127.0.0.1:49153/callback")
                  .json().value("error").toString(),
              "invalid_grant");
    const QString code = authorize().locationItem("code");
    // 61 s after the code was issued its exchange is refused, so in this test the code's lifetime
    // is shorter than 61 s.
    env.scheduler().advanceBy(61s);
    EXPECT_EQ(exchange(code).json().value("error").toString(), "invalid_grant");
    // An unknown client id is refused with 401 before any grant parameters are looked at.
    EXPECT_EQ(token({{"grant_type", "authorization_code"}, {"client_id", "other"}}).status, 401);
    EXPECT_EQ(token({{"grant_type", "password"}, {"client_id", idp.settings().clientId}})
                  .json().value("error").toString(),
              "unsupported_grant_type");
}

TEST_F(IdentityProviderTest, RefreshTokenWorksUntilItExpiresOrIsRevoked)
{
    // A 600 s refresh lifetime, set before the tokens are issued.
    idp.settings().refreshTokenLifetime = 600;
    const QString refreshToken = exchange(authorize().locationItem("code")).json().value("refresh_token").toString();
    // At 300 s the token is still inside its 600 s lifetime.
    env.scheduler().advanceBy(300s);
    const QJsonObject renewed = refresh(refreshToken).json();
    EXPECT_FALSE(renewed.value("access_token").toString().isEmpty());
    // Without rotation the same refresh token is handed back.
    EXPECT_EQ(renewed.value("refresh_token").toString(), refreshToken);
    const auto claims = platform::jwt::decode(renewed.value("id_token").toString()).value().claims();
    // No nonce in a refreshed id token, since no authorize request preceded it.
    EXPECT_FALSE(claims.contains("nonce"));
    EXPECT_EQ(claims.value("email").toString(), "gildong.hong@nvx-air.example");
    EXPECT_EQ(claims.value("iat").toLongLong(), env.scheduler().now().toSecsSinceEpoch());

    // 300 + 301 = 601 s since the token was issued, past 600, so it is refused. Had the refresh at
    // 300 s restarted the lifetime, only 301 s would have passed and the token would still work.
    env.scheduler().advanceBy(301s);
    EXPECT_EQ(refresh(refreshToken).json().value("error").toString(), "invalid_grant");

    const QString other = exchange(authorize().locationItem("code")).json().value("refresh_token").toString();
    // Revocation also invalidates refresh tokens issued before the call.
    idp.revokeRefreshTokens();
    EXPECT_EQ(refresh(other).json().value("error").toString(), "invalid_grant");
}

TEST_F(IdentityProviderTest, RotatingRefreshTokensAreSpentOnceAndReuseRevokesThatSignIn)
{
    // Rotation is switched on before any token is issued.
    idp.settings().rotateRefreshTokens = true;
    const QString first = exchange(authorize().locationItem("code")).json().value("refresh_token").toString();
    // A second, independent sign-in, used at the end to show that revocation stays within one
    // sign-in.
    const QString otherSignIn = exchange(authorize().locationItem("code")).json().value("refresh_token").toString();
    const QJsonObject renewed = refresh(first).json();
    EXPECT_FALSE(renewed.value("id_token").toString().isEmpty());
    const QString second = renewed.value("refresh_token").toString();
    // third comes from second, making it the only live token in first's chain.
    const QString third = refresh(second).json().value("refresh_token").toString();
    ASSERT_FALSE(second.isEmpty());
    ASSERT_FALSE(third.isEmpty());
    EXPECT_NE(second, first);
    EXPECT_NE(third, second);

    // The spent first token again: refused, and the live one of its sign-in with it.
    EXPECT_EQ(refresh(first).json().value("error").toString(), "invalid_grant");
    // third was never spent, yet it is refused once first is reused.
    EXPECT_EQ(refresh(third).json().value("error").toString(), "invalid_grant");
    // The other sign-in's token still refreshes and yields a new refresh token.
    EXPECT_FALSE(refresh(otherSignIn).json().value("refresh_token").toString().isEmpty());
}

TEST_F(IdentityProviderTest, WritesAnOktaListPointingAtItself)
{
    // The list is written into the test environment's bundle directory.
    const QString path = env.bundlePath() + "/Okta.plist";
    ASSERT_TRUE(idp.writeOktaPropertyList(path));
    const QVariantMap list = platform::plist::readFile(path)->toMap();
    EXPECT_EQ(list.value("issuer").toString(), idp.issuer());
    EXPECT_EQ(list.value("clientId").toString(), idp.settings().clientId);
    // The written redirect is a loopback address without a port, unlike kRedirect used by the flow
    // tests.
    EXPECT_EQ(list.value("redirectUri").toString(), "http://127.0.0.1/callback");
}
