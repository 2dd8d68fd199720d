#include "platform/http/HttpClient.h"
#include "sandbox/common/SandboxTls.h"
#include "sandbox/gateway/Gateway.h"
#include "support/WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::http::HttpClient;
using platform::http::Method;
using platform::http::Request;
using sandbox::Gateway;

namespace {

const QString clientID = QStringLiteral("SandboxClient0000001");

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gateway.start());
        ASSERT_TRUE(sandbox::writeCaCertificate(dir.filePath("ca.pem")));
        ASSERT_TRUE(HttpClient::setExtraTrustedCaFile(dir.filePath("ca.pem")));
    }

    platform::http::DataResponse send(Request request)
    {
        request.validateStatus = false;
        std::optional<platform::http::DataResponse> out;
        HttpClient::shared().request(request, [&](const platform::http::DataResponse& r) { out = r; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return out.has_value(); }));
        return out.value_or(platform::http::DataResponse{});
    }

    platform::http::DataResponse exchange(const QByteArray& authorization, const platform::http::Parameters& form)
    {
        Request request;
        request.method = Method::Post;
        request.url = gateway.host() + Gateway::tokenPath;
        request.parameters = form;
        request.headers = {{"Authorization", authorization}};
        return send(request);
    }

    QJsonObject userInfo(const QString& email, const QString& token)
    {
        Request request;
        request.url = gateway.host() + Gateway::userInfoPath;
        request.parameters = {{"email", email}};
        request.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
        const auto response = send(request);
        EXPECT_EQ(response.statusCode, 200);
        return QJsonDocument::fromJson(response.body).object();
    }

    QTemporaryDir dir;
    Gateway gateway{clientID};
    const QByteArray basic = "Basic " + (clientID + ":" + clientID).toUtf8().toBase64();
};

TEST_F(GatewayTest, TokenEndpointChecksCredentialGrantAndIdToken)
{
    struct Case {
        QByteArray authorization;
        platform::http::Parameters form;
        int status;
    };
    const Case cases[] = {
        {basic, {{"grant_type", "okta_id_token"}, {"okta_id_token", "id.token.sig"}}, 200},
        {"Basic " + QByteArray("other:other").toBase64(), {{"grant_type", "okta_id_token"}, {"okta_id_token", "x"}}, 401},
        {"", {{"grant_type", "okta_id_token"}, {"okta_id_token", "x"}}, 401},
        {basic, {{"grant_type", "password"}, {"okta_id_token", "x"}}, 400},
        {basic, {{"grant_type", "okta_id_token"}}, 400},
    };
    for (const Case& c : cases) EXPECT_EQ(exchange(c.authorization, c.form).statusCode, c.status) << c.authorization.constData();

    gateway.setIdTokenCheck([](const QString& token) { return token == "good"; });
    EXPECT_EQ(exchange(basic, {{"grant_type", "okta_id_token"}, {"okta_id_token", "bad"}}).statusCode, 400);

    const auto ok = exchange(basic, {{"grant_type", "okta_id_token"}, {"okta_id_token", "good"}});
    ASSERT_EQ(ok.statusCode, 200);
    const QJsonObject token = QJsonDocument::fromJson(ok.body).object();
    for (const char* key : {"token_type", "access_token", "refresh_token", "expires_in", "refresh_token_expires_in"})
        EXPECT_TRUE(token.value(key).isString()) << key;
    EXPECT_EQ(gateway.issuedAccessTokens().last(), token.value("access_token").toString());
}

TEST_F(GatewayTest, RestCallsNeedAnIssuedBearerToken)
{
    Request request;
    request.url = gateway.host() + Gateway::userInfoPath;
    request.parameters = {{"email", Gateway::employeeWithPhoto}};
    EXPECT_EQ(send(request).statusCode, 401);
    request.headers = {{"Authorization", "Bearer made-up"}};
    EXPECT_EQ(send(request).statusCode, 401);
    request.headers = {{"Authorization", "Bearer " + gateway.issueAccessToken().toUtf8()}};
    EXPECT_EQ(send(request).statusCode, 200);

    Request confirm;
    confirm.method = Method::Post;
    confirm.url = gateway.host() + Gateway::confirmInstallPath;
    confirm.parameters = {{"email", "a+b@nvx-air.example"}, {"version", "1.0.0"}};
    EXPECT_EQ(send(confirm).statusCode, 401);
    EXPECT_TRUE(gateway.confirmedInstalls().isEmpty());
    confirm.headers = request.headers;
    EXPECT_EQ(send(confirm).statusCode, 200);
    EXPECT_EQ(gateway.confirmedInstalls(), (QList<QPair<QString, QString>>{{"a+b@nvx-air.example", "1.0.0"}}));
}

TEST_F(GatewayTest, UserInfoDescribesTheFixturePeople)
{
    const QString token = gateway.issueAccessToken();

    const QJsonObject withPhoto = userInfo(Gateway::employeeWithPhoto, token);
    EXPECT_EQ(withPhoto.value("contentCnt").toInt(), 1);
    EXPECT_TRUE(withPhoto.contains("paging"));
    const QJsonObject person = withPhoto.value("content").toArray().first().toObject();
    EXPECT_EQ(person.value("emp").toString(), "12345");
    const QJsonObject image = person.value("mobileId").toObject().value("image").toArray().first().toObject();
    EXPECT_EQ(image.value("downloadUrl").toString(), gateway.host() + Gateway::photoPath);
    EXPECT_EQ(image.value("fileId").toInt(), 9001);

    const QJsonObject partner = userInfo(Gateway::partnerWithoutPhoto, token).value("content").toArray().first().toObject();
    EXPECT_TRUE(partner.value("mobileId").toObject().value("image").toArray().isEmpty());
    EXPECT_FALSE(partner.contains("nameEng"));
    EXPECT_TRUE(partner.value("idcard").toObject().value("expireDt").isNull());

    const QJsonObject nobody = userInfo("nobody@nvx-air.example", token);
    EXPECT_EQ(nobody.value("contentCnt").toInt(), 0);
    EXPECT_TRUE(nobody.value("content").toArray().isEmpty());
}

} // namespace
