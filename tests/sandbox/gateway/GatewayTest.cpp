/*
 * Drives the sandbox gateway over HTTPS through the app's shared HttpClient, after the fixture
 * starts it, writes the sandbox CA to a temporary file and trusts it. Helpers send token exchanges
 * with Basic client credentials and GET calls with a Bearer token and an optional User-Token
 * header, handing back the response whatever its status. The tests cover token issue, bearer
 * checks, the User-Token that must open to the e-mail asked about, and the fixture's people,
 * gates, photos and parking data. One test opens User-Token values directly, with no server.
 */
#include "platform/http/HttpClient.h"
#include "sandbox/common/SandboxTls.h"
#include "sandbox/gateway/Gateway.h"
#include "support/WaitUntil.h"
#include "support/ScopedExtraTrustedCa.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

using platform::http::HttpClient;
using platform::http::Method;
using platform::http::Request;
using sandbox::Gateway;

namespace {

// Used as the gateway's client ID and, below, as both halves of the Basic credential.
const QString clientID = QStringLiteral("SandboxClient0000001");

// "User-Token" values under the sandbox key "SandboxUserTokenKey-0123456789AB"
// and counter block "SandboxVector-16", made with the openssl command line:
// the e-mail with its PKCS#7 padding appended by hand, then
//   openssl enc -aes-256-ctr -nopad -K <hex of key> -iv <hex of vector> | base64 -w0
const std::map<QString, QByteArray> userTokens = {
    {"gildong.hong@nvx-air.example", "lRXkgfObH1/svG5i+gH4pnCSDEc7+XHT6bC4mlpJImE="},
    {"jiwoo.lee@partner-works.example", "mBX/ivPbFBThk3BkyBvguy/eElpn93qc4bi1ki4hQ2Q="},
    {"nobody@nvx-air.example", "nBPqiviMOB/yqy1k0x2guyWSCEV5+QO4jsre9VRHLG8="},
};

class GatewayTest : public ::testing::Test {
protected:
    // The gateway is started first, then its CA is written and trusted; this happens before any
    // request, because each call checks the server's certificate over TLS.
    void SetUp() override
    {
        ASSERT_TRUE(gateway.start());
        ASSERT_TRUE(sandbox::writeCaCertificate(dir.filePath("ca.pem")));
        trustedCa.trust(dir.filePath("ca.pem"));
    }

    // validateStatus is turned off because many tests expect error statuses. If no response
    // arrives in time, the EXPECT fails and a default response is returned.
    platform::http::DataResponse send(Request request)
    {
        request.validateStatus = false;
        std::optional<platform::http::DataResponse> out;
        HttpClient::shared().request(request, [&](const platform::http::DataResponse& r) { out = r; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return out.has_value(); }));
        return out.value_or(platform::http::DataResponse{});
    }

    // Posts the form parameters to the token path with the given Authorization header, which may
    // be empty.
    platform::http::DataResponse exchange(const QByteArray& authorization, const platform::http::Parameters& form)
    {
        Request request;
        request.method = Method::Post;
        request.url = gateway.host() + Gateway::tokenPath;
        request.parameters = form;
        request.headers = {{"Authorization", authorization}};
        return send(request);
    }

    platform::http::DataResponse get(const QString& path, const platform::http::Parameters& query,
                                     const QString& token, const QByteArray& userToken = {})
    {
        Request request;
        request.url = gateway.host() + path;
        request.parameters = query;
        request.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
        // A null QByteArray, the default, sends no User-Token header at all, while an empty but
        // non-null one sends the header with an empty value; the 403 cases below tell these two
        // apart.
        if (!userToken.isNull()) request.headers.append({"User-Token", userToken});
        return send(request);
    }

    QJsonObject userInfo(const QString& email, const QString& token)
    {
        // Sends the address's own User-Token, which the gateway has to open to this same e-mail
        // before answering 200.
        const auto response = get(Gateway::userInfoPath, {{"email", email}}, token, userTokens.at(email));
        EXPECT_EQ(response.statusCode, 200);
        return QJsonDocument::fromJson(response.body).object();
    }

    QTemporaryDir dir;
    testsupport::ScopedExtraTrustedCa trustedCa;
    Gateway gateway{clientID};
    // The Basic credential is the Base64 of clientID:clientID.
    const QByteArray basic = "Basic " + (clientID + ":" + clientID).toUtf8().toBase64();
};

TEST_F(GatewayTest, TokenEndpointChecksCredentialGrantAndIdToken)
{
    struct Case {
        QByteArray authorization;
        platform::http::Parameters form;
        int status;
    };
    // Right credentials with the okta_id_token grant and a token give 200. Wrong or missing
    // credentials give 401. Another grant type, or no id token, gives 400. With no check
    // installed, any id token is accepted.
    const Case cases[] = {
        {basic, {{"grant_type", "okta_id_token"}, {"okta_id_token", "id.token.sig"}}, 200},
        {"Basic " + QByteArray("other:other").toBase64(), {{"grant_type", "okta_id_token"}, {"okta_id_token", "x"}}, 401},
        {"", {{"grant_type", "okta_id_token"}, {"okta_id_token", "x"}}, 401},
        {basic, {{"grant_type", "password"}, {"okta_id_token", "x"}}, 400},
        {basic, {{"grant_type", "okta_id_token"}}, 400},
    };
    for (const Case& c : cases) EXPECT_EQ(exchange(c.authorization, c.form).statusCode, c.status) << c.authorization.constData();

    // Once a check is installed, an id token it rejects gives 400, like a malformed form, not 401.
    gateway.setIdTokenCheck([](const QString& token) { return token == "good"; });
    EXPECT_EQ(exchange(basic, {{"grant_type", "okta_id_token"}, {"okta_id_token", "bad"}}).statusCode, 400);

    const auto ok = exchange(basic, {{"grant_type", "okta_id_token"}, {"okta_id_token", "good"}});
    ASSERT_EQ(ok.statusCode, 200);
    const QJsonObject token = QJsonDocument::fromJson(ok.body).object();
    // Every field, expires_in included, comes as a JSON string, and the access token handed out is
    // the last one the gateway lists as issued.
    for (const char* key : {"token_type", "access_token", "refresh_token", "expires_in", "refresh_token_expires_in"})
        EXPECT_TRUE(token.value(key).isString()) << key;
    EXPECT_EQ(gateway.issuedAccessTokens().last(), token.value("access_token").toString());
}

TEST_F(GatewayTest, RestCallsNeedAnIssuedBearerToken)
{
    Request request;
    request.url = gateway.host() + Gateway::userInfoPath;
    request.parameters = {{"email", Gateway::employeeWithPhoto}};
    // No Authorization, then a bearer the gateway never issued, both give 401. issueAccessToken
    // makes a valid one without the token endpoint, and with the matching User-Token the call
    // passes.
    EXPECT_EQ(send(request).statusCode, 401);
    request.headers = {{"Authorization", "Bearer made-up"}};
    EXPECT_EQ(send(request).statusCode, 401);
    request.headers = {{"Authorization", "Bearer " + gateway.issueAccessToken().toUtf8()},
                       {"User-Token", userTokens.at(Gateway::employeeWithPhoto)}};
    EXPECT_EQ(send(request).statusCode, 200);

    Request confirm;
    confirm.method = Method::Post;
    confirm.url = gateway.host() + Gateway::confirmInstallPath;
    // The plus sign in the e-mail must survive form encoding for a+b to be recorded.
    confirm.parameters = {{"email", "a+b@nvx-air.example"}, {"version", "1.0.0"}};
    // A refused call records nothing; confirmedInstalls holds pairs of e-mail and version.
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
    // The list comes wrapped with a count and paging. The employee's photo entry points at the
    // gateway's own photo path and carries file id 9001, which the photo download below serves.
    EXPECT_EQ(withPhoto.value("contentCnt").toInt(), 1);
    EXPECT_TRUE(withPhoto.contains("paging"));
    const QJsonObject person = withPhoto.value("content").toArray().first().toObject();
    EXPECT_EQ(person.value("emp").toString(), "12345");
    const QJsonObject image = person.value("mobileId").toObject().value("image").toArray().first().toObject();
    EXPECT_EQ(image.value("downloadUrl").toString(), gateway.host() + Gateway::photoPath);
    EXPECT_EQ(image.value("fileId").toInt(), 9001);

    // The partner has no images, no nameEng member at all, and an expiry date that is present but
    // null.
    const QJsonObject partner = userInfo(Gateway::partnerWithoutPhoto, token).value("content").toArray().first().toObject();
    EXPECT_TRUE(partner.value("mobileId").toObject().value("image").toArray().isEmpty());
    EXPECT_FALSE(partner.contains("nameEng"));
    EXPECT_TRUE(partner.value("idcard").toObject().value("expireDt").isNull());

    // An address with a valid User-Token but no record still gives 200, with a count of zero and
    // empty content.
    const QJsonObject nobody = userInfo("nobody@nvx-air.example", token);
    EXPECT_EQ(nobody.value("contentCnt").toInt(), 0);
    EXPECT_TRUE(nobody.value("content").toArray().isEmpty());
}

TEST(GatewayUserToken, OpensValuesMadeByOpenssl)
{
    const QByteArray key("SandboxUserTokenKey-0123456789AB");
    const QByteArray vector("SandboxVector-16");
    // 15, 16 and 17 bytes: one block, then two (a whole block of padding), then two.
    const std::pair<const char*, const char*> known[] = {
        {"kim@trbair.test", "mRXlpeiHGhDtoS5x3xz63w=="},
        {"kimj@trbair.test", "mRXlj9yBChPlunIrzgr9qk3jdSUFjBmilNDE705dNnU="},
        {"kimjh@trbair.test", "mRXlj/S1DAPmsml3lBvrrSn8ajoakwa9i8/b8FFCKWo="},
    };
    // Each listed value must open to its e-mail under this key and counter block; the userTokens
    // map works against the default gateway too, so these match its own secret.
    for (const auto& [email, value] : known)
        EXPECT_EQ(Gateway::openUserToken(value, key, vector), QString::fromLatin1(email)) << email;
    for (const auto& [email, value] : userTokens) EXPECT_EQ(Gateway::openUserToken(value, key, vector), email);

    // The counter's low 8 bytes wrap without carrying into the first 8. Made
    // with two openssl calls, block 0 under -iv 4141414141414141ffffffffffffffff
    // and block 1 under -iv 41414141414141410000000000000000.
    EXPECT_EQ(Gateway::openUserToken("xRzHkRxysLUiiYLRD2EhVRw+TafKsrC4GbXPrUac8XU=", key,
                                     QByteArray::fromHex("4141414141414141ffffffffffffffff")),
              QStringLiteral("wrap.around@nvx-air.example"));

    // Wrong key, a cut value, bad padding, not Base64, empty: nothing.
    EXPECT_NE(Gateway::openUserToken("mRXlpeiHGhDtoS5x3xz63w==", QByteArray(32, 'k'), vector), "kim@trbair.test");
    // A value cut short and one whose padding doesn't check both give nothing, rather than a
    // garbled address; the wrong-key case above only has to differ, since it may still decode to
    // something.
    EXPECT_EQ(Gateway::openUserToken("mRXlj9yBChPlunIrzgr9qk3jdSUFjBmi", key, vector), std::nullopt);
    EXPECT_EQ(Gateway::openUserToken("mRXlj9yBChPlunIrzgr9qg==", key, vector), std::nullopt);
    EXPECT_EQ(Gateway::openUserToken("not base64!", key, vector), std::nullopt);
    EXPECT_EQ(Gateway::openUserToken("", key, vector), std::nullopt);
}

TEST_F(GatewayTest, UserInfoNeedsAUserTokenThatOpensToTheEmail)
{
    const QString token = gateway.issueAccessToken();
    const QString email = Gateway::employeeWithPhoto;
    const std::pair<QByteArray, int> cases[] = {
        {userTokens.at(email), 200},
        {QByteArray(), 403},                          // no header
        {"", 403},                                    // empty
        {userTokens.at("nobody@nvx-air.example"), 403}, // someone else's
        {"mRXkgfObH1/svG5i+gH4pnCSDEc7+XHT6bC4mlpJImE=", 403}, // one bit changed
    };
    // Every failure gives 403 while the bearer token stays valid: a missing header, an empty one,
    // another person's value or a changed bit.
    for (const auto& [value, status] : cases)
        EXPECT_EQ(get(Gateway::userInfoPath, {{"email", email}}, token, value).statusCode, status) << value.constData();

    // With a new key and counter block in the gateway, the formerly good value no longer opens to
    // the e-mail, so the same request now gets 403.
    gateway.setUserTokenSecret(QByteArray(32, 'k'), QByteArray(16, 'v'));
    EXPECT_EQ(get(Gateway::userInfoPath, {{"email", email}}, token, userTokens.at(email)).statusCode, 403);
}

TEST_F(GatewayTest, GateAuthorisationAndPhotoDownloadServeTheFixturePeople)
{
    const QString token = gateway.issueAccessToken();
    // No User-Token is sent here, and the gate and photo paths still answer 200 without one.
    const auto gates = get(Gateway::gateAuthPath, {{"type", "P"}, {"userId", "12345"}}, token);
    ASSERT_EQ(gates.statusCode, 200);
    const QJsonArray content = QJsonDocument::fromJson(gates.body).object().value("content").toArray();
    ASSERT_EQ(content.size(), 2);
    EXPECT_EQ(content[0].toObject().value("userId").toString(), "12345");
    // An unknown userId yields an empty content array.
    EXPECT_TRUE(QJsonDocument::fromJson(get(Gateway::gateAuthPath, {{"type", "P"}, {"userId", "99999"}}, token).body)
                    .object()
                    .value("content")
                    .toArray()
                    .isEmpty());
    // Only type P is accepted here: X gives 400, and a made-up bearer gives 401 even with valid
    // parameters.
    EXPECT_EQ(get(Gateway::gateAuthPath, {{"type", "X"}, {"userId", "12345"}}, token).statusCode, 400);
    EXPECT_EQ(get(Gateway::gateAuthPath, {{"type", "P"}, {"userId", "12345"}}, "made-up").statusCode, 401);

    // Photo 9001 from the userInfo fixture decodes as a 240 by 300 PNG. Another known id gives
    // different bytes, an unknown id gives 404, and no id gives 400.
    const auto photo = get(Gateway::photoPath, {{"id", "9001"}}, token);
    ASSERT_EQ(photo.statusCode, 200);
    const QImage portrait = QImage::fromData(photo.body, "PNG");
    EXPECT_EQ(portrait.size(), QSize(240, 300));
    EXPECT_NE(get(Gateway::photoPath, {{"id", "9042"}}, token).body, photo.body) << "each person has their own";
    EXPECT_EQ(get(Gateway::photoPath, {{"id", "1"}}, token).statusCode, 404);
    EXPECT_EQ(get(Gateway::photoPath, {}, token).statusCode, 400);
    EXPECT_EQ(get(Gateway::photoPath, {{"id", "9001"}}, "made-up").statusCode, 401);
}

TEST_F(GatewayTest, ParkingServesTheFixtureEmployeesCarsAndTheirMonthlyCharges)
{
    const QString token = gateway.issueAccessToken();
    // Fetches a path with the issued token, expects 200, and returns the content array.
    auto content = [&](const QString& path, const platform::http::Parameters& query) {
        const auto response = get(path, query, token);
        EXPECT_EQ(response.statusCode, 200);
        return QJsonDocument::fromJson(response.body).object().value("content").toArray();
    };

    const QJsonArray cars = content(Gateway::parkingRecordsPath, {{"employeeNumber", "12345"}});
    ASSERT_EQ(cars.size(), 3);
    EXPECT_EQ(cars[0].toObject().value("carNumber").toString(), "12가 3456");
    EXPECT_EQ(cars[0].toObject().value("parkingLotCode").toString(), "HQ-P1");
    // The third car has no parking lot code member at all.
    EXPECT_FALSE(cars[2].toObject().contains("parkingLotCode"));
    // An empty employee number is no error: the answer is 200 with no cars.
    EXPECT_TRUE(content(Gateway::parkingRecordsPath, {{"employeeNumber", ""}}).isEmpty());

    const platform::http::Parameters first{
        {"employeeNumber", "12345"}, {"parkingLotCode", "HQ-P1"}, {"driverType", "MEM"}, {"lateType", "NOR"}};
    // For employee 12345 at HQ-P1 as MEM and NOR there are six monthly rows, the first for month
    // 11 of 2023 at 150000.
    const QJsonArray months = content(Gateway::parkingCostPath, first);
    ASSERT_EQ(months.size(), 6);
    EXPECT_EQ(months[0].toObject().value("parkingYear").toInt(), 2023);
    EXPECT_EQ(months[0].toObject().value("parkingMonth").toInt(), 11);
    EXPECT_EQ(months[0].toObject().value("cost").toInt(), 150000);
    // Copies the base query and replaces one parameter, so each check changes a single value.
    auto with = [&](const char* name, const char* value) {
        auto parameters = first;
        parameters[name] = QString::fromUtf8(value);
        return parameters;
    };
    EXPECT_EQ(content(Gateway::parkingCostPath, with("parkingLotCode", "HGR-P2")).size(), 3);
    EXPECT_TRUE(content(Gateway::parkingCostPath, with("employeeNumber", "99999")).isEmpty());
    // Unknown driver or late types and an empty lot code are refused with 400, while an unknown
    // employee only yields no rows.
    EXPECT_EQ(get(Gateway::parkingCostPath, with("driverType", "VIS"), token).statusCode, 400);
    EXPECT_EQ(get(Gateway::parkingCostPath, with("lateType", "LATE"), token).statusCode, 400);
    EXPECT_EQ(get(Gateway::parkingCostPath, with("parkingLotCode", ""), token).statusCode, 400);
    EXPECT_EQ(get(Gateway::parkingCostPath, first, "made-up").statusCode, 401);
    EXPECT_EQ(get(Gateway::parkingRecordsPath, {{"employeeNumber", "12345"}}, "made-up").statusCode, 401);
}

} // namespace
