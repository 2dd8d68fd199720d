// The home screen's gateway chain against the sandbox gateway over TLS:
// token exchange, the follow-up requests, the install confirmation, and what
// reaches the log.
#include "GatewayFixture.h"

#include "NVXMID/MainController.h"
#include "NVXMID/UserToken.h"

using nvxmid::MainController;
using nvxmid::OktaToken;
using nvxmid::UserInfo;
using platform::http::DataResponse;
using platform::http::DecodedResponse;
using sandbox::Gateway;

namespace {

// Records the chain's steps and which completions have run, then does what
// the real screen does.
class WatchedController : public MainController {
public:
    QStringList calls;
    std::optional<DecodedResponse<OktaToken>> tokenResponse;
    std::optional<DecodedResponse<UserInfo>> userInfoResponse;
    std::optional<DataResponse> confirmResponse;

    void handleGatewayToken(const DecodedResponse<OktaToken>& r, int gubun) override
    {
        tokenResponse = r;
        MainController::handleGatewayToken(r, gubun);
    }
    void requestUserInfo(const QString& token, const QString& email, int gubun) override
    {
        calls << QStringLiteral("requestUserInfo(%1)").arg(gubun);
        MainController::requestUserInfo(token, email, gubun);
    }
    void handleUserInfo(const DecodedResponse<UserInfo>& r, const QString& token, int gubun) override
    {
        userInfoResponse = r;
        MainController::handleUserInfo(r, token, gubun);
    }
    void confirmInstall(const QString& token, const QString& email) override
    {
        calls << (userInfoResponse ? "confirmInstall after the user-info answer" : "confirmInstall");
        MainController::confirmInstall(token, email);
    }
    void handleConfirmInstall(const DataResponse& r) override
    {
        confirmResponse = r;
        MainController::handleConfirmInstall(r);
    }
};

class MainControllerGateway : public testsupport::GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        defaults().set("email", Gateway::employeeWithPhoto);
    }

    QByteArray basicCredential() const
    {
        return "Basic " + (sandboxClientID() + ":" + sandboxClientID()).toUtf8().toBase64();
    }
};

TEST_F(MainControllerGateway, TakesItsSettingsAndStoredValuesAtCreation)
{
    keychain.setText("apigeeToken", "kept-token");
    MainController controller;
    EXPECT_EQ(controller.apigeeToken, QStringLiteral("kept-token"));
    EXPECT_EQ(controller.email, Gateway::employeeWithPhoto);
    EXPECT_EQ(controller.clientID, sandboxClientID());
    EXPECT_EQ(controller.clientID.size(), 20);
    EXPECT_EQ(controller.apigeeURL, gateway.host() + "/oauth2/v1/token");
    EXPECT_EQ(controller.url.baseURL + controller.url.getUser,
              gateway.host() + "/etc-lumeta-pub/back/hr/employee/login-user-info");
    EXPECT_EQ(controller.url.baseURL + controller.url.setInstall, gateway.host() + Gateway::confirmInstallPath);
    EXPECT_EQ(controller.url.getParkingCost, controller.url.getCost);

    keychain.remove("apigeeToken");
    defaults().remove("email");
    MainController bare;
    EXPECT_FALSE(bare.apigeeToken.has_value());
    EXPECT_EQ(bare.email, QString());
}

TEST_F(MainControllerGateway, ExchangeStoresTheTokenAndStartsBothFollowUpsAtOnce)
{
    WatchedController controller;
    controller.idToken = "header.payload.signature";
    controller.requestGatewayToken(0);
    ASSERT_TRUE(wait([&] { return controller.userInfoResponse && controller.confirmResponse; }));

    const auto exchange = gateway.requests(Gateway::tokenPath);
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_EQ(exchange[0].method, "POST");
    EXPECT_EQ(exchange[0].body, "grant_type=okta_id_token&okta_id_token=header.payload.signature");
    EXPECT_EQ(exchange[0].header("Authorization"), basicCredential());
    EXPECT_EQ(exchange[0].header("Content-Type"), "application/x-www-form-urlencoded");

    const QString token = gateway.issuedAccessTokens().value(0);
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(controller.apigeeToken, token);
    EXPECT_EQ(keychain.text("apigeeToken"), token);
    EXPECT_EQ(controller.calls,
              (QStringList{"requestUserInfo(0)", "confirmInstall"}));

    const auto userInfo = gateway.requests(Gateway::userInfoPath);
    ASSERT_EQ(userInfo.size(), 1);
    EXPECT_EQ(userInfo[0].rawQuery, "email=gildong.hong%40nvx-air.example");
    EXPECT_EQ(userInfo[0].header("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(userInfo[0].header("User-Token"), nvxmid::userTokenValue(Gateway::employeeWithPhoto).toUtf8());
    EXPECT_FALSE(userInfo[0].header("User-Token").isEmpty());
    ASSERT_TRUE(controller.userInfoResponse->value.has_value());
    EXPECT_EQ(controller.userInfoResponse->value->content.value(0).emp, "12345");
    EXPECT_TRUE(log.contains("확인 : " + gateway.host() + Gateway::userInfoPath + "?email=gildong.hong%40nvx-air.example"));

    const auto confirm = gateway.requests(Gateway::confirmInstallPath);
    ASSERT_EQ(confirm.size(), 1);
    EXPECT_EQ(confirm[0].body, "email=gildong.hong%40nvx-air.example&version=1.0.0");
    EXPECT_EQ(confirm[0].header("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(defaults().string("version"), QStringLiteral("1.0.0"));
}

TEST_F(MainControllerGateway, AnEmptyEmailOrAnUnusableKeySendsTheUserTokenHeaderEmpty)
{
    struct Case {
        const char* name;
        QString email;
        QVariantMap bundle;
    };
    const Case cases[] = {
        {"empty e-mail", "", {}},
        {"short key", Gateway::employeeWithPhoto, {{"UserTokenKey", "SandboxUserTokenKey-0123"}}},
        {"short vector", Gateway::employeeWithPhoto, {{"UserTokenVector", "SandboxVector"}}},
    };
    const QString token = gateway.issueAccessToken();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setBundle(c.bundle);
        gateway.server().clearRequests();
        WatchedController controller;
        controller.requestUserInfo(token, c.email, 1);
        ASSERT_TRUE(wait([&] { return controller.userInfoResponse.has_value(); }));
        const auto sent = gateway.requests(Gateway::userInfoPath);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_TRUE(sent[0].hasHeader("User-Token"));
        EXPECT_EQ(sent[0].header("User-Token"), QByteArray());
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token.toUtf8());
    }
}

TEST_F(MainControllerGateway, FailedExchangesChangeNothingAndSendNothingMore)
{
    const QByteArray validButNumber =
        R"({"token_type":"Bearer","access_token":"a","refresh_token":"r","expires_in":3599,"refresh_token_expires_in":"1"})";
    const QByteArray noRefresh =
        R"({"token_type":"Bearer","access_token":"a","expires_in":"3599","refresh_token_expires_in":"1"})";
    struct Case {
        const char* name;
        std::optional<sandbox::Answer> answer; // none: the gateway's own answer
        std::optional<QString> idToken;
    };
    const Case cases[] = {
        {"401", sandbox::Answer{401, R"({"error":"invalid_client"})"}, "id"},
        {"500", sandbox::Answer{500, {}}, "id"},
        {"expires_in is a number", sandbox::Answer{200, validButNumber}, "id"},
        {"no refresh_token", sandbox::Answer{200, noRefresh}, "id"},
        {"not JSON", sandbox::Answer{200, "<html>"}, "id"},
        {"no ID token", std::nullopt, std::nullopt},
    };
    keychain.setText("apigeeToken", "kept-token");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gateway.server().clearRequests();
        log.clear();
        if (c.answer) gateway.answerNext(Gateway::tokenPath, *c.answer);
        WatchedController controller;
        controller.idToken = c.idToken;
        controller.requestGatewayToken(1);
        ASSERT_TRUE(wait([&] { return controller.tokenResponse.has_value(); }));
        EXPECT_FALSE(controller.tokenResponse->value.has_value());
        EXPECT_TRUE(controller.calls.isEmpty());
        EXPECT_EQ(controller.apigeeToken, QStringLiteral("kept-token"));
        EXPECT_EQ(keychain.text("apigeeToken"), QStringLiteral("kept-token"));
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
        if (!c.idToken) {
            EXPECT_EQ(gateway.requests(Gateway::tokenPath).value(0).body, "grant_type=okta_id_token");
        }
    }
}

TEST_F(MainControllerGateway, ConfirmationIsSentOnlyForAnotherVersion)
{
    struct Case {
        std::optional<QString> stored;
        bool sent;
    };
    const Case cases[] = {{std::nullopt, true}, {"0.9.0", true}, {"1.0.0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("absent").toStdString());
        defaults().set("version", c.stored ? QVariant(*c.stored) : QVariant());
        WatchedController controller;
        controller.idToken = "id";
        controller.requestGatewayToken(0);
        ASSERT_TRUE(wait([&] { return controller.userInfoResponse.has_value() && (!c.sent || controller.confirmResponse); }));
        EXPECT_EQ(controller.calls.size(), c.sent ? 2 : 1);
        EXPECT_EQ(controller.calls.value(0), "requestUserInfo(0)");
        EXPECT_EQ(defaults().string("version"), c.sent ? QStringLiteral("1.0.0") : c.stored);
    }
    EXPECT_EQ(gateway.confirmedInstalls().size(), 2);
}

TEST_F(MainControllerGateway, ConfirmationLogsItsAddressAndKeepsTheVersionOnFailure)
{
    const QString token = gateway.issueAccessToken();
    const QString address = gateway.host() + Gateway::confirmInstallPath;
    defaults().set("version", "0.9.0");

    gateway.answerNext(Gateway::confirmInstallPath, {500, "down"});
    WatchedController failing;
    failing.confirmInstall(token, "first.last+tag@nvx-air.example");
    ASSERT_TRUE(wait([&] { return failing.confirmResponse.has_value(); }));
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines()[0], address);
    EXPECT_EQ(log.lines()[1], failing.confirmResponse->error->localizedDescription());
    EXPECT_TRUE(log.lines()[1].contains("500"));
    EXPECT_EQ(defaults().string("version"), QStringLiteral("0.9.0"));
    EXPECT_EQ(gateway.requests(Gateway::confirmInstallPath).value(0).body,
              "email=first.last%2Btag%40nvx-air.example&version=1.0.0");

    log.clear();
    WatchedController succeeding;
    succeeding.confirmInstall(token, "first.last+tag@nvx-air.example");
    ASSERT_TRUE(wait([&] { return succeeding.confirmResponse.has_value(); }));
    EXPECT_EQ(log.lines(), QStringList{address});
    EXPECT_EQ(defaults().string("version"), QStringLiteral("1.0.0"));

    // A bundle without a version confirms with the e-mail alone and forgets any stored one.
    setBundle({{"CFBundleShortVersionString", 3}});
    log.clear();
    WatchedController versionless;
    versionless.confirmInstall(token, "a@nvx-air.example");
    ASSERT_TRUE(wait([&] { return versionless.confirmResponse.has_value(); }));
    EXPECT_EQ(gateway.requests(Gateway::confirmInstallPath).last().body, "email=a%40nvx-air.example");
    EXPECT_FALSE(defaults().contains("version"));
}

TEST_F(MainControllerGateway, NoLogLineHoldsATokenTheCredentialOrAHeader)
{
    const QString idToken = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
    // One full chain with a failing confirmation and a failing user-info request.
    gateway.answerNext(Gateway::confirmInstallPath, {503, "unavailable"});
    gateway.answerNext(Gateway::userInfoPath, {403, "forbidden"});
    WatchedController controller;
    controller.idToken = idToken;
    controller.requestGatewayToken(0);
    ASSERT_TRUE(wait([&] { return controller.userInfoResponse && controller.confirmResponse; }));
    // And one that succeeds.
    controller.userInfoResponse.reset();
    controller.requestGatewayToken(0);
    ASSERT_TRUE(wait([&] { return controller.userInfoResponse.has_value(); }));
    ASSERT_EQ(gateway.issuedAccessTokens().size(), 2);

    QStringList secrets{idToken, sandboxClientID(), QString::fromLatin1(basicCredential()),
                        nvxmid::userTokenValue(Gateway::employeeWithPhoto)};
    secrets += gateway.issuedAccessTokens();
    ASSERT_FALSE(log.lines().isEmpty());
    for (const QString& line : log.lines())
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

} // namespace
