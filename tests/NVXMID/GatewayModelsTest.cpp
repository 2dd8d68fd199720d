// Strict decoding of the gateway's answers, the app version lookup.
#include "NVXMID/GatewayJson.h"
#include "NVXMID/OktaToken.h"
#include "NVXMID/URLList.h"
#include "NVXMID/UserInfo.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using nvxmid::DecodingError;
using nvxmid::OktaToken;
using nvxmid::UserInfo;

namespace {

// One person with both card records, each field written once so that a case
// can change it by replacing its text.
const QByteArray validAnswer = R"({
  "time": "2024-05-17 13:45:09", "resultMessage": "SUCCESS", "statusCode": "200", "message": "",
  "contentCnt": 1, "paging": {"page": 0},
  "content": [{
    "name": "홍길동", "emp": "12345", "email": "gildong.hong@nvx-air.example", "phoneNum": "010-1234-5678",
    "nameEng": "HONG GILDONG", "rank": "대리", "department": "운항본부",
    "idcard": {"kind": "IDCARD", "issuedDt": "2023-01-02", "expireDt": "2027-12-31", "status": "ACTIVE", "image": []},
    "mobileId": {"kind": "MOBILEID", "issuedDt": null, "status": "ACTIVE", "image": [
      {"fileId": 9001, "filePath": "/p/12345.jpg", "viewUrl": "https://h/v", "downloadUrl": "https://h/d",
       "size": 2048, "originalFileName": "12345.jpg"}
    ]}
  }]
})";

// Each case is one text edit and its outcome. The same struct also serves the token cases, which
// edit their own text.
struct DecodeCase {
    const char* name;
    QByteArray from; // replaced in validAnswer...
    QByteArray to;   // ...by this
    const char* failure; // expected in the error text; nullptr: decodes
};

QByteArray variant(const DecodeCase& c)
{
    // An empty from means a whole-body case. A null to ({}) keeps the fixture, while a non-null
    // empty to ("") sends an empty body, as in "empty body".
    if (c.from.isEmpty()) return c.to.isNull() ? validAnswer : c.to;
    // A from missing from the fixture would leave the body unchanged, so it is reported under the
    // case name.
    EXPECT_TRUE(validAnswer.contains(c.from)) << c.name;
    // QByteArray(validAnswer) copies the fixture first, because replace edits in place.
    return QByteArray(validAnswer).replace(c.from, c.to);
}

TEST(UserInfoDecoding, FollowsTheStrictRules)
{
    // Together the cases show the rules. A missing or null optional field and any unknown key
    // still decode. A required field that is missing, null or of the wrong JSON type fails with
    // its path, such as content[0].mobileId.image[0].fileId. Integers must be whole and fit in
    // signed 64 bits: 9223372036854775807 decodes, one more fails.
    const DecodeCase cases[] = {
        {"the fixture", {}, {}, nullptr},
        {"empty content", R"([{)", R"([], "x": [{)", nullptr},
        {"paging null", R"({"page": 0})", "null", nullptr},
        {"paging an array of numbers", R"({"page": 0})", "[1, 2]", nullptr},
        {"paging missing", R"("paging": {"page": 0},)", "", "\"paging\""},
        {"nameEng missing", R"("nameEng": "HONG GILDONG",)", "", nullptr},
        {"nameEng null", R"("HONG GILDONG")", "null", nullptr},
        {"nameEng a number", R"("HONG GILDONG")", "7", "content[0].nameEng"},
        {"expireDt missing", R"("expireDt": "2027-12-31",)", "", nullptr},
        {"emp a number", R"("emp": "12345")", R"("emp": 12345)", "content[0].emp"},
        {"emp null", R"("emp": "12345")", R"("emp": null)", "content[0].emp"},
        {"time missing", R"("time": "2024-05-17 13:45:09",)", "", "\"time\""},
        {"fileId with a zero fraction", R"("fileId": 9001)", R"("fileId": 9001.0)", nullptr},
        {"fileId with a fraction", R"("fileId": 9001)", R"("fileId": 9001.5)", "content[0].mobileId.image[0].fileId"},
        {"fileId as text", R"("fileId": 9001)", R"("fileId": "9001")", "content[0].mobileId.image[0].fileId"},
        {"fileId a boolean", R"("fileId": 9001)", R"("fileId": true)", "content[0].mobileId.image[0].fileId"},
        {"size beyond 64 bits", R"("size": 2048)", R"("size": 9223372036854775808)", "content[0].mobileId.image[0].size"},
        {"size at the 64-bit limit", R"("size": 2048)", R"("size": 9223372036854775807)", nullptr},
        {"mobileID spelled with a capital D", R"("mobileId")", R"("mobileID")", "\"mobileId\""},
        {"downloadURL instead of downloadUrl", R"("downloadUrl")", R"("downloadURL")", "\"downloadUrl\""},
        {"unknown keys at every level", R"("kind": "MOBILEID",)", R"("kind": "MOBILEID", "extra": {"a": [1]},)", nullptr},
        {"unknown key at the top", R"("message": "",)", R"("message": "", "more": null,)", nullptr},
        {"contentCnt disagrees", R"("contentCnt": 1)", R"("contentCnt": 5)", nullptr},
        {"image not an array", R"("image": [])", R"("image": {})", "content[0].idcard.image"},
        {"idcard null", R"("idcard": {"kind")", R"("idcard": null, "x": {"kind")", "content[0].idcard"},
        {"a content element not an object", R"("content": [{)", R"("content": [7, {)", "content[0]"},
        {"a second, bad image", R"("originalFileName": "12345.jpg"})",
         R"("originalFileName": "12345.jpg"}, {"fileId": 1})", "content[0].mobileId.image[1]"},
        {"top level an array", {}, "[]", "top level"},
        {"empty body", {}, "", "no body"},
        {"not JSON", {}, "<html></html>", "not valid JSON"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body = variant(c);
        try {
            // A decode that returns is correct only if the case expects no failure. A thrown
            // DecodingError must be expected, and its message must name the path or reason.
            const UserInfo info = UserInfo::decode(body);
            EXPECT_EQ(c.failure, nullptr) << "decoded, but should fail with " << c.failure;
        } catch (const DecodingError& e) {
            // ASSERT ends the test here, so an unexpected failure is reported once, with its text.
            ASSERT_NE(c.failure, nullptr) << e.what();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.failure))) << e.what();
        }
    }
}

TEST(UserInfoDecoding, KeepsTheValuesAndWritesThemBackInKeyOrder)
{
    const UserInfo info = UserInfo::decode(validAnswer);
    ASSERT_EQ(info.content.size(), 1);
    const nvxmid::Content& person = info.content[0];
    EXPECT_EQ(person.emp, "12345");
    EXPECT_EQ(person.nameEng, QStringLiteral("HONG GILDONG"));
    EXPECT_EQ(person.idcard.expireDt, QStringLiteral("2027-12-31"));
    // A null issuedDt decodes to an empty optional.
    EXPECT_FALSE(person.mobileID.issuedDt.has_value());
    ASSERT_EQ(person.mobileID.image.size(), 1);
    // The JSON keys fileId and downloadUrl land in the fields fileID and downloadURL.
    EXPECT_EQ(person.mobileID.image[0].fileID, 9001);
    EXPECT_EQ(person.mobileID.image[0].downloadURL, "https://h/d");
    EXPECT_EQ(person.mobileID.image[0].originalFileName, "12345.jpg");

    const QByteArray encoded = info.encode();
    // Encoding and then decoding gives an equal value.
    EXPECT_EQ(UserInfo::decode(encoded), info);
    // The encoding keeps the fixture's key order and writes no spaces.
    EXPECT_TRUE(encoded.startsWith(R"({"time":"2024-05-17 13:45:09","resultMessage":"SUCCESS","statusCode":"200",)"));
    EXPECT_TRUE(encoded.contains(R"("department":"운항본부","idcard":{"kind":"IDCARD","issuedDt")"));
    EXPECT_TRUE(encoded.contains(R"("nameEng":"HONG GILDONG","mobileId":{"kind":"MOBILEID","status":"ACTIVE")"))
        << "absent optionals are left out";
}

TEST(OktaTokenDecoding, EveryFieldMustBeAString)
{
    // scope holds a number here, and this text still decodes.
    const QByteArray valid =
        R"({"token_type":"Bearer","access_token":"at","refresh_token":"rt","expires_in":"3599","refresh_token_expires_in":"86399","scope":1})";
    EXPECT_EQ(OktaToken::decode(valid).access_token, "at");

    const DecodeCase cases[] = {
        {"expires_in a number", R"("expires_in":"3599")", R"("expires_in":3599)", "expires_in"},
        {"refresh_token_expires_in a number", R"("86399")", "86399", "refresh_token_expires_in"},
        {"refresh_token missing", R"("refresh_token":"rt",)", "", "\"refresh_token\""},
        {"access_token null", R"("access_token":"at")", R"("access_token":null)", "access_token"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike variant(), a from missing from the token text stops the test.
        ASSERT_TRUE(valid.contains(c.from));
        try {
            // Every edit must throw; reaching ADD_FAILURE means the text decoded.
            OktaToken::decode(QByteArray(valid).replace(c.from, c.to));
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.failure))) << e.what();
        }
    }
}

TEST(AppVersion, IsTheBundleVersionWhenItIsText)
{
    // The environment's Info.plist values come from this map, and setInfo replaces them later in
    // the test.
    testsupport::TestEnvironment env({{"CFBundleShortVersionString", "2.3.1"}});
    EXPECT_EQ(nvxmid::appVersion(), QStringLiteral("2.3.1"));
    // A number for the version gives no value, not its text form.
    env.setInfo({{"CFBundleShortVersionString", 231}});
    EXPECT_FALSE(nvxmid::appVersion().has_value());
    // With the key absent there is no value either.
    env.setInfo({});
    EXPECT_FALSE(nvxmid::appVersion().has_value());
}

} // namespace
