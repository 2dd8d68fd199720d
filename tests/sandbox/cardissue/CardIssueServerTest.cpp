// The sandbox card-issue server's own rules, apart from any client: the
// envelope check and its copy of the app identifier's key rule. The flow
// through the library's client is in tests/vlmmcard/ConnTest.cpp.
#include "sandbox/cardissue/CardIssueServer.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using sandbox::CardIssueServer;

namespace {

// The smsVerify envelope the server accepts: a header with five text members, and a body whose
// request holds uid, sms_no and appid as text and whose response is null. Each fault below changes
// one member of it.
QJsonObject goodEnvelope()
{
    return QJsonObject{
        {"header", QJsonObject{{"name", "smsVerify"}, {"version", "1.0.0"}, {"from", "Mobile"},
                               {"request_date", "2024-05-17 13:45:09"}, {"response_date", ""}}},
        {"body", QJsonObject{{"request", QJsonObject{{"uid", "9410000000000001"}, {"sms_no", "123456"},
                                                     {"appid", "abc="}}},
                             {"response", QJsonValue::Null}}},
    };
}

// `envelope` with the member at `path` ("header/from") set to `value`, or
// removed when `value` is undefined.
QByteArray with(const QString& path, const QJsonValue& value)
{
    const QStringList keys = path.split('/');
    // Rebuilds the objects along the path recursively. For "body/request/sms_no" it descends
    // through body (depth 0) and request (depth 1), edits sms_no at depth 2, then puts each
    // changed copy back into its parent on the way out, since QJsonObject values are copies. A
    // missing intermediate member becomes an empty object.
    std::function<QJsonObject(QJsonObject, qsizetype)> set = [&](QJsonObject object, qsizetype depth) {
        if (depth + 1 == keys.size()) {
            if (value.isUndefined())
                object.remove(keys[depth]);
            else
                object.insert(keys[depth], value);
        } else {
            object.insert(keys[depth], set(object.value(keys[depth]).toObject(), depth + 1));
        }
        return object;
    };
    return QJsonDocument(set(goodEnvelope(), 0)).toJson();
}

TEST(CardIssueServerEnvelope, AcceptsTheLibrarysEnvelopeAndNamesEachFault)
{
    // An empty string means no problem; an empty request_date is accepted too, while a date
    // written in another form is not.
    EXPECT_EQ(CardIssueServer::envelopeProblem("smsVerify", QJsonDocument(goodEnvelope()).toJson()), "");
    EXPECT_EQ(CardIssueServer::envelopeProblem("smsVerify", with("header/request_date", "")), "");

    const std::pair<QString, QByteArray> faults[] = {
        {"not JSON", "{"},
        {"an array", "[]"},
        {"name of another operation", with("header/name", "cardList")},
        {"from", with("header/from", "Web")},
        {"response_date", with("header/response_date", "2024-05-17 13:45:10")},
        {"request_date in another form", with("header/request_date", "2024-05-17 오후 1:45:09")},
        {"version missing", with("header/version", QJsonValue::Undefined)},
        {"version not text", with("header/version", 1)},
        {"an extra header member", with("header/extra", "x")},
        {"response not null", with("body/response", QJsonObject())},
        {"response missing", with("body/response", QJsonValue::Undefined)},
        {"a request member missing", with("body/request/sms_no", QJsonValue::Undefined)},
        {"a request member not text", with("body/request/sms_no", 123456)},
        {"an extra request member", with("body/request/device_no", "x")},
        {"an extra top-level member", with("extra", 1)},
    };
    // Each fault must yield some problem text; only that it isn't empty is checked, not its
    // wording.
    for (const auto& [what, body] : faults)
        EXPECT_NE(CardIssueServer::envelopeProblem("smsVerify", body), "") << what.toStdString();
}

TEST(CardIssueServerEnvelope, ChecksTheDeviceValuesAndOsTypeOfUidRequest)
{
    // Builds a uidRequest envelope that varies only device_key and os_type; its header's version
    // and request_date are empty, which the server accepts.
    auto uidRequest = [](const QJsonValue& deviceKey, const QJsonValue& osType) {
        const QJsonObject request{{"device_key", deviceKey}, {"device_no", "0101"}, {"appid", ""}, {"os_type", osType}};
        return QJsonDocument(QJsonObject{
                                 {"header", QJsonObject{{"name", "uidRequest"}, {"version", ""}, {"from", "Mobile"},
                                                        {"request_date", ""}, {"response_date", ""}}},
                                 {"body", QJsonObject{{"request", request}, {"response", QJsonValue::Null}}},
                             })
            .toJson();
    };
    // os_type must be the number 2, and device_key null or empty text: 1, the string "2" and a
    // numeric key are each refused.
    EXPECT_EQ(CardIssueServer::envelopeProblem("uidRequest", uidRequest(QJsonValue::Null, 2)), "");
    EXPECT_EQ(CardIssueServer::envelopeProblem("uidRequest", uidRequest("", 2)), "");
    EXPECT_NE(CardIssueServer::envelopeProblem("uidRequest", uidRequest(QJsonValue::Null, 1)), "");
    EXPECT_NE(CardIssueServer::envelopeProblem("uidRequest", uidRequest(QJsonValue::Null, "2")), "");
    EXPECT_NE(CardIssueServer::envelopeProblem("uidRequest", uidRequest(7, 2)), "");
}

TEST(CardIssueServerKeyRule, ChoosesAndPadsTheKeyText)
{
    const QJsonValue null = QJsonValue::Null;
    struct Row {
        QJsonValue deviceKey;
        QJsonValue deviceNo;
        std::optional<QByteArray> key;
    };
    // Reading the rows: a non-empty device_no with a null device_key, or a non-empty device_key
    // with device_no null or empty, is padded on the right with '0' to 16 bytes, and two empty
    // texts give all zeros. Both set, both null, an empty key with a null number, or a key over 16
    // bytes give none.
    const Row rows[] = {
        {null, "0101", "0101000000000000"},
        {"", "", "0000000000000000"},
        {"KEY", null, "KEY0000000000000"},
        {"KEY", "", "KEY0000000000000"},
        {"0123456789ABCDEF", null, "0123456789ABCDEF"},
        {"KEY", "0101", std::nullopt},
        {null, null, std::nullopt},
        {"", null, std::nullopt},
        {"0123456789ABCDEFG", null, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CardIssueServer::appIdKey(row.deviceKey, row.deviceNo), row.key)
            << row.deviceKey.toString().toStdString() << " / " << row.deviceNo.toString().toStdString();
}

// Made with the openssl command line:
//   printf '%s' 'SandboxCardToken-5b1e|com.trb.NVXMID' | openssl enc -aes-128-cbc
//     -K "$(printf '%s' ABCD000000000000 | xxd -p)" -iv 00000000000000000000000000000000 | base64 -w0
TEST(CardIssueServerKeyRule, OpensAnIdentifierOnlyWithItsKey)
{
    const QString appId = QStringLiteral("bvCo0wu8p6gpkkiTIU8yUD8BKFGVL8k0+99FfHd0Iwk3NRSwXOaBMRUjD91b/XSq");
    EXPECT_EQ(CardIssueServer::openAppId(appId, "ABCD000000000000"), "SandboxCardToken-5b1e|com.trb.NVXMID");
    // A key one letter off only has to give something else, which may be nothing. A 15-byte key
    // can't serve as an AES-128 key and gives nothing, as do a cut identifier and an empty one.
    EXPECT_NE(CardIssueServer::openAppId(appId, "ABCE000000000000"), "SandboxCardToken-5b1e|com.trb.NVXMID");
    EXPECT_EQ(CardIssueServer::openAppId(appId, "ABCD00000000000"), std::nullopt) << "15 bytes: no AES key";
    EXPECT_EQ(CardIssueServer::openAppId(appId.left(20), "ABCD000000000000"), std::nullopt);
    EXPECT_EQ(CardIssueServer::openAppId("", "ABCD000000000000"), std::nullopt);
}

} // namespace
