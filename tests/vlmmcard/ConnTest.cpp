// The card-issue client against the sandbox card-issue server, which runs on
// a thread of its own. Every call here comes from the test's main thread
// while its event loop is not running (or from threads of the test's own), so
// each test also shows that a blocked caller is answered.
#include "ConnRequest.h"
#include "ConnSession.h"
#include "vlmmcard/Conn.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "sandbox/cardissue/CardIssueServer.h"
#include "sandbox/common/ConnectProxy.h"
#include "sandbox/common/Http2Server.h"
#include "sandbox/common/SandboxTls.h"
#include "sandbox/common/StallingServer.h"
#include "support/Gzip.h"
#include "support/ScopedApplicationProxy.h"
#include "support/ScopedExtraTrustedCa.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using vlmmcard::Conn;
using sandbox::CardIssueServer;
using namespace std::chrono_literals;

namespace {

// Sent as the User-Agent and sealed with the token into the app identifier; the server opens an
// identifier back to exactly "token|bundle id".
const QString kBundleId = QStringLiteral("com.trb.NVXMID");
const QString kUidRequestPath = CardIssueServer::path(QStringLiteral("uidRequest"));

// Bytes that are not a JSON object give an empty object, so every lookup below yields an undefined
// value and result() gives the empty text instead of failing.
QJsonObject json(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }
// The client's envelope has a top-level "header" and a "body" that carries "request" and
// "response".
QJsonObject envelopeHeader(const sandbox::RecordedRequest& r) { return json(r.body).value("header").toObject(); }
QJsonObject requestObject(const sandbox::RecordedRequest& r)
{
    return json(r.body).value("body").toObject().value("request").toObject();
}
QString result(const QByteArray& answer) { return json(answer).value("result").toString(); }

// The suite the client keeps the app identifier in, under the key "enc"; the tests read and
// overwrite that key directly.
std::shared_ptr<platform::UserDefaults> suite()
{
    return platform::UserDefaults::suite(QStringLiteral("volmera.mcardsdk.repo"));
}

// Each test gets a fresh card-issue server whose token and host are written into the Info.plist,
// so every Conn call in a test reaches that server.
class ConnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no test runs against a server that did not
        // start.
        ASSERT_TRUE(server.start());
        // The short version string becomes the envelope header's "version" ("2.3.1" below), and
        // "CardIssueHost" tells the client where to post.
        env.setInfo({{"CFBundleIdentifier", kBundleId},
                     {"CFBundleShortVersionString", "2.3.1"},
                     {"MobileCard Token", server.token()},
                     {"CardIssueHost", server.host()}});
        // ConnUntrustedTest clears this flag in its constructor, which runs before SetUp, so only
        // that fixture leaves the sandbox CA untrusted.
        if (trustSandbox) {
            ASSERT_TRUE(sandbox::writeCaCertificate(dir.filePath("ca.pem")));
            trustedCa.trust(dir.filePath("ca.pem"));
        }
    }

    // The last request the server received for `name`.
    sandbox::RecordedRequest last(const QString& name)
    {
        // Gives an empty record when the server saw nothing for `name`, so the checks on it fail
        // instead of indexing an empty list.
        const auto requests = server.requests(CardIssueServer::path(name));
        return requests.isEmpty() ? sandbox::RecordedRequest{} : requests.last();
    }

    // Enrols a device and returns its uid.
    QString enrol(const QString& deviceNo = QStringLiteral("01012345678"))
    {
        // No device key, so the device number keys the identifier: "01012345678" padded with "0"
        // to "0101234567800000", per the first row of the key-choice test.
        const QJsonObject answer = json(Conn::uidRequest(std::nullopt, deviceNo));
        EXPECT_EQ(answer.value("result").toString(), "0000") << answer.value("message").toString().toStdString();
        return answer.value("uid").toString();
    }

    bool trustSandbox = true;
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    testsupport::ScopedExtraTrustedCa trustedCa;
    CardIssueServer server;
};

// The table holds every operation the server knows, and the size check below fails if one is added
// without a row.
TEST_F(ConnTest, EachOperationPostsItsEnvelope)
{
    const QString uid = enrol();
    // enrol() stored the identifier; every later row must send that same text as "appid".
    const QString appId = suite()->string("enc").value_or(QString());
    ASSERT_FALSE(appId.isEmpty());

    struct Row {
        QString name;
        std::function<QByteArray()> call;
        QJsonObject request;
    };
    const std::vector<Row> rows = {
        {"uidRequest", [] { return Conn::uidRequest(std::nullopt, QStringLiteral("01012345678")); },
         {{"device_key", QJsonValue::Null}, {"device_no", "01012345678"}, {"appid", appId}, {"os_type", 2}}},
        {"cardList", [&] { return Conn::cardList(uid); }, {{"uid", uid}, {"appid", appId}}},
        {"cardIssue", [&] { return Conn::cardIssue(uid, " 0123456789abcdef", "NVX01"); },
         {{"uid", uid}, {"mid", " 0123456789abcdef"}, {"cu_code", "NVX01"}, {"appid", appId}}},
        {"cardValidCheck", [&] { return Conn::cardValidCheck(uid); }, {{"uid", uid}, {"appid", appId}}},
        {"smsNumRequest", [&] { return Conn::smsNumRequest(uid); }, {{"uid", uid}, {"appid", appId}}},
        {"smsVerify", [&] { return Conn::smsVerify(uid, "00042"); },
         {{"uid", uid}, {"sms_no", "00042"}, {"appid", appId}}},
        {"acceptTerms", [&] { return Conn::acceptTerms(uid); },
         {{"uid", uid}, {"terms_yn", "Y"}, {"privacy_yn", "Y"}, {"appid", appId}}},
    };
    // Pins the table to the server's operation list, so a new operation cannot go untested here.
    ASSERT_EQ(rows.size(), static_cast<size_t>(CardIssueServer::operations.size()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // Each call blocks the test thread until the server's thread answers; an empty buffer
        // would mean the call failed.
        const QByteArray answer = row.call();
        EXPECT_FALSE(answer.isEmpty());
        const sandbox::RecordedRequest r = last(row.name);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("User-Agent"), kBundleId.toUtf8());
        // Indented output with four-space nesting; a compact envelope would not contain this text.
        EXPECT_TRUE(r.body.contains("\n    \"body\": {")) << "pretty-printed";
        // The request date comes from the virtual clock, and response_date is sent as the empty
        // text.
        EXPECT_EQ(envelopeHeader(r), (QJsonObject{{"name", row.name},
                                                   {"version", "2.3.1"},
                                                   {"from", "Mobile"},
                                                   {"request_date", "2024-05-17 13:45:09"},
                                                   {"response_date", ""}}));
        EXPECT_EQ(requestObject(r), row.request);
        // isNull alone does not prove the key is there, so the contains check below also requires
        // "response" to be present with a null value.
        EXPECT_TRUE(json(r.body).value("body").toObject().value("response").isNull());
        EXPECT_TRUE(json(r.body).value("body").toObject().contains("response"));
        // The server's own envelope validator; the empty text means it found no problem.
        EXPECT_EQ(CardIssueServer::envelopeProblem(row.name, r.body), "");
    }
}

// Rules the rows pin: a device key of up to 16 characters is padded with "0" to 16; an empty or
// absent key falls back to the device number; giving both non-empty, neither, or a key over 16
// characters gives the empty identifier.
TEST_F(ConnTest, UidRequestChoosesTheKeyOfTheAppIdentifier)
{
    using O = std::optional<QString>;
    struct Row {
        O deviceKey;
        O deviceNo;
        // Key length in UTF-8 bytes picks the AES size: 16 ASCII characters give 16 bytes
        // (AES-128), while the three wide characters below plus 13 zeros give 4+4+3+13 = 24 bytes
        // (AES-192).
        O keyText; // padded key the identifier opens with; none: empty identifier
        bool logged;
    };
    const std::vector<Row> rows = {
        {std::nullopt, "01012345678", "0101234567800000", false},
        {"", "", "0000000000000000", false},
        {"", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", false},
        {"ABCD", std::nullopt, "ABCD000000000000", false},
        {"ABCD", "", "ABCD000000000000", false},
        {"0123456789ABCDEF", std::nullopt, "0123456789ABCDEF", false},
        // Padding counts characters, not UTF-16 units or bytes: 3 characters gain 13 "0" (24 bytes, AES-192).
        {"\U0001F600\U0001F600\uAC00", std::nullopt, "\U0001F600\U0001F600\uAC000000000000000", false},
        {"ABCD", "0101", std::nullopt, false},                               // both given
        {std::nullopt, std::nullopt, std::nullopt, true},
        {"", std::nullopt, std::nullopt, true},
        {"ABCDEFGHIJKLMNOPQ", std::nullopt, std::nullopt, true}, // 17 characters
    };
    // Only the refused inputs (no key at all, an empty key alone, 17 characters) log; the "both
    // given" row gives an empty identifier silently.
    platform::LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.deviceKey.value_or("<absent>").toStdString() + " / "
                     + row.deviceNo.value_or("<absent>").toStdString());
        log.clear();
        // Seeding a known value shows the call overwrote it, including with the empty identifier.
        suite()->set("enc", QStringLiteral("previous"));
        Conn::uidRequest(row.deviceKey, row.deviceNo);
        const QJsonObject sent = requestObject(last("uidRequest"));
        const QString appId = sent.value("appid").toString();
        EXPECT_EQ(suite()->object("enc"), QVariant(appId)) << "stored, also when empty";
        // An absent optional must go out as JSON null, which is what a default QJsonValue holds,
        // while an empty text goes out as "".
        EXPECT_EQ(sent.value("device_key"), row.deviceKey ? QJsonValue(*row.deviceKey) : QJsonValue());
        EXPECT_EQ(sent.value("device_no"), row.deviceNo ? QJsonValue(*row.deviceNo) : QJsonValue());
        if (row.keyText) {
            // Opening with the expected key bytes only yields token|bundle id if the client padded
            // and chose that key.
            EXPECT_EQ(CardIssueServer::openAppId(appId, row.keyText->toUtf8()), server.token() + "|" + kBundleId);
        } else {
            EXPECT_EQ(appId, "");
        }
        EXPECT_EQ(log.lines().size(), row.logged ? 1 : 0) << log.lines().join('\n').toStdString();
        // Log lines never carry the token or a non-empty identifier.
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(server.token()));
            EXPECT_TRUE(appId.isEmpty() || !line.contains(appId));
        }
    }
}

// A four-character key gains twelve "0"; the identifier made with the openssl command line:
//   printf '%s' 'SandboxCardToken-5b1e|com.trb.NVXMID' | openssl enc -aes-128-cbc
//     -K "$(printf '%s' ABCD000000000000 | xxd -p)" -iv 00000000000000000000000000000000 | base64 -w0
TEST(ConnAppId, MatchesTheOpensslVector)
{
    // "ABCD" is padded to the 16-byte key "ABCD000000000000" before sealing "token|bundle id",
    // matching the openssl command above.
    EXPECT_EQ(vlmmcard::conn::makeAppId("SandboxCardToken-5b1e", "com.trb.NVXMID", QStringLiteral("ABCD")),
              "bvCo0wu8p6gpkkiTIU8yUD8BKFGVL8k0+99FfHd0Iwk3NRSwXOaBMRUjD91b/XSq");
}

// The server enforces the order enrol, SMS code request, verification, terms, issue; each
// out-of-order step answers "409", and bad input answers "400".
TEST_F(ConnTest, TheSandboxServerAnswersTheWholeCardIssueFlow)
{
    auto answer = [](const QByteArray& bytes) { return std::make_pair(result(bytes), json(bytes)); };
    const QString uid = enrol();
    EXPECT_EQ(uid.size(), 16);
    // Enrolling the same device number again returns the same uid.
    EXPECT_EQ(json(Conn::uidRequest(std::nullopt, "01012345678")).value("uid").toString(), uid) << "one uid per device";
    const QString mid = QStringLiteral("00A1B2C3D4E5F607");

    EXPECT_EQ(answer(Conn::smsVerify(uid, "000000")).first, "409") << "no code requested yet";
    EXPECT_EQ(answer(Conn::cardIssue(uid, mid, "NVX01")).first, "409") << "not verified";
    EXPECT_EQ(answer(Conn::smsNumRequest(uid)).first, "0000");
    const QString code = server.smsCode(uid).value_or(QString());
    ASSERT_EQ(code.size(), 6);
    // Picks a code that certainly differs from the one the server sent.
    const QString wrong = code == u"000000" ? QStringLiteral("000001") : QStringLiteral("000000");
    EXPECT_EQ(answer(Conn::smsVerify(uid, wrong)).first, "400");
    EXPECT_EQ(answer(Conn::smsVerify(uid, code)).first, "0000");
    EXPECT_EQ(answer(Conn::cardIssue(uid, mid, "NVX01")).first, "409") << "terms not accepted";
    EXPECT_EQ(answer(Conn::acceptTerms(uid)).first, "0000");
    // Before any card is issued the check reports invalid; after the issue below it reports valid.
    EXPECT_EQ(answer(Conn::cardValidCheck(uid)).second.value("valid"), QJsonValue(false));
    EXPECT_EQ(answer(Conn::cardIssue(uid, mid, "XXX99")).first, "400") << "unknown company code";
    EXPECT_EQ(answer(Conn::cardIssue(uid, "not-a-mid", "NVX01")).first, "400");

    const auto [issued, card] = answer(Conn::cardIssue(uid, mid, "NVX01"));
    EXPECT_EQ(issued, "0000");
    // The issue time comes from the virtual clock, as the envelope's request date does.
    EXPECT_EQ(card.value("card").toObject().value("issued_at"), QJsonValue("2024-05-17 13:45:09"));
    // A second issue for the same uid and mid is refused.
    EXPECT_EQ(answer(Conn::cardIssue(uid, mid, "NVX01")).first, "409") << "issued once";

    const QJsonArray cards = answer(Conn::cardList(uid)).second.value("cards").toArray();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards[0].toObject().value("mid"), QJsonValue(mid));
    EXPECT_EQ(answer(Conn::cardValidCheck(uid)).second.value("valid"), QJsonValue(true));

    // Another device's enrolment replaces the stored identifier, which then
    // does not speak for the first uid.
    const QString other = enrol(QStringLiteral("01099998888"));
    // The second enrolment overwrote "enc", so the first uid's request now carries an identifier
    // the server ties to another uid and refuses with "403".
    EXPECT_NE(other, uid);
    EXPECT_EQ(answer(Conn::cardList(uid)).first, "403");
}

// Each row spoils one half of the sealed pair; an identifier from the wrong token or the wrong
// bundle id is refused with "401".
TEST_F(ConnTest, TheServerRefusesAnIdentifierOfAnotherApp)
{
    for (const auto& [key, value] : {std::pair<QString, QString>{"MobileCard Token", "not-the-token"},
                                     std::pair<QString, QString>{"CFBundleIdentifier", "com.example.other"}}) {
        SCOPED_TRACE(key.toStdString());
        // The map starts from good values and the insert below replaces just one of them.
        QVariantMap info{{"CFBundleIdentifier", kBundleId}, {"MobileCard Token", server.token()},
                         {"CardIssueHost", server.host()}};
        info.insert(key, value);
        env.setInfo(info);
        EXPECT_EQ(result(Conn::uidRequest(std::nullopt, "01012345678")), "401");
    }
}

// The identifier is read from the suite at each call, never cached by the client.
TEST_F(ConnTest, OperationsSendTheStoredAppIdentifier)
{
    // Before any uidRequest: the empty text, which the server refuses with a body.
    const QByteArray answer = Conn::cardList("9410000000000001");
    // With nothing stored the client still posts, sending "" as the identifier.
    EXPECT_EQ(requestObject(last("cardList")).value("appid"), QJsonValue(""));
    EXPECT_EQ(result(answer), "401");

    // A value of another type counts as none.
    suite()->set("enc", 42);
    Conn::cardValidCheck("9410000000000001");
    EXPECT_EQ(requestObject(last("cardValidCheck")).value("appid"), QJsonValue(""));

    // Read at each call: a later uidRequest's identifier goes with the next call.
    suite()->set("enc", QStringLiteral("stored-elsewhere"));
    Conn::smsNumRequest("9410000000000001");
    EXPECT_EQ(requestObject(last("smsNumRequest")).value("appid"), QJsonValue("stored-elsewhere"));
}

// With the suite refused, uidRequest still builds and sends an identifier but cannot keep it, so
// the next call sends "".
TEST_F(ConnTest, WithoutTheSuiteNothingIsStoredAndTheIdentifierIsEmpty)
{
    platform::UserDefaults::setRefusedSuites({"volmera.mcardsdk.repo"});
    Conn::uidRequest(std::nullopt, QStringLiteral("01012345678"));
    EXPECT_FALSE(requestObject(last("uidRequest")).value("appid").toString().isEmpty());
    Conn::cardList("9410000000000001");
    EXPECT_EQ(requestObject(last("cardList")).value("appid"), QJsonValue(""));
    // The refusal is set on the class, so it is lifted here for the check below and for later
    // tests.
    platform::UserDefaults::setRefusedSuites({});
    // Nothing reached the suite while it was refused.
    EXPECT_FALSE(suite()->contains("enc"));
}

// Whatever the HTTP status, the client hands back the body byte for byte, including an empty 200
// body.
TEST_F(ConnTest, AnyStatusReturnsItsBodyUnchanged)
{
    struct Row {
        int status;
        QByteArray body;
    };
    for (const Row& row : {Row{404, "<html>not here</html>"}, Row{500, "{\"oops\": true}"}, Row{200, ""},
                           Row{400, "plain words"}}) {
        SCOPED_TRACE(row.status);
        server.answerNext(CardIssueServer::path("cardList"), sandbox::Answer{row.status, row.body, "text/plain"});
        EXPECT_EQ(Conn::cardList("9410000000000001"), row.body);
    }
}

// Statuses Qt reports as transfer failures rather than answers, and a
// redirect that would post the envelope again.
TEST_F(ConnTest, StatusesQtTakesForFailuresGiveNoAnswer)
{
    // 407 and a 301 without Location are reported by Qt as failures; the 302 points at port 1 and
    // the 307 points back at the server, which would post the envelope again if followed.
    const sandbox::Answer answers[] = {
        {407, "proxy words", "text/plain"},
        {301, "moved, but where", "text/plain"},
        {302, "over there", "text/plain", {{"Location", "https://127.0.0.1:1/vlmms/sdk/cardList"}}},
        {307, "again, here", "text/plain", {{"Location", ("https://" + server.host() + "/vlmms/sdk/cardList").toUtf8()}}},
    };
    for (const sandbox::Answer& answer : answers) {
        SCOPED_TRACE(answer.status);
        server.answerNext(CardIssueServer::path("cardList"), answer);
        EXPECT_EQ(Conn::cardList("9410000000000001"), QByteArray());
    }
    // Four rows and four recorded requests: the 307 was not followed, so no envelope went out
    // twice.
    EXPECT_EQ(server.requests(CardIssueServer::path("cardList")).size(), 4) << "each envelope went out once";
}

TEST_F(ConnTest, AnAnswerOverTheCapIsDropped)
{
    // One byte over the cap is enough to drop the answer, with one log line.
    server.answerNext(CardIssueServer::path("cardList"),
                      sandbox::Answer{200, QByteArray(vlmmcard::conn::ConnSession::bodyCap + 1, 'x')});
    platform::LogCapture log;
    EXPECT_EQ(Conn::cardList("9410000000000001"), QByteArray());
    EXPECT_EQ(log.lines().size(), 1);
}

// Timeout measured on the virtual clock since the last progress, not since the call began.
TEST_F(ConnTest, ASilentServerEndsTheCallAfterSixtySecondsWithoutProgress)
{
    server.setHolding(true);
    // The call blocks its own thread, leaving the test thread free to move the virtual clock.
    auto call = [] { return std::async(std::launch::async, [] { return Conn::cardValidCheck("9410000000000001"); }); };

    // 59 s of silence: still waiting, and the answer released then arrives.
    auto first = call();
    ASSERT_TRUE(server.waitForRequests(1));
    // 59 s is short of the limit, so the released answer still arrives; it is "401" because no
    // identifier was stored in this test.
    env.scheduler().advanceBy(59s);
    server.releaseHeld();
    EXPECT_EQ(result(first.get()), "401");

    // 60 s: the call gives up with the empty buffer. The session may hear of
    // the request's upload only after the clock has moved on; its 60 s then
    // start from there.
    auto second = call();
    ASSERT_TRUE(server.waitForRequests(2));
    bool ended = false;
    // Up to three 60 s steps, each followed by a real wait of up to 10 s, allow for the session
    // starting its 60 s only after the clock has already moved.
    for (int minute = 0; minute < 3 && !ended; ++minute) {
        env.scheduler().advanceBy(60s);
        ended = second.wait_for(10s) == std::future_status::ready;
    }
    // Released after the client gave up, so the held request has no one to answer.
    server.releaseHeld(); // its client has gone: dropped (or, on failure, the call ends)
    EXPECT_TRUE(ended);
    EXPECT_EQ(second.get(), QByteArray());
}

// Four held calls on four threads must all reach the server before any answer, which a client
// handling one call at a time would never allow.
TEST_F(ConnTest, CallsFromSeveralThreadsRunSideBySide)
{
    const QString uid = enrol();
    server.setHolding(true);
    struct Row {
        std::function<QByteArray()> call;
        QString answerKey; // a member only this operation's answer has
        QByteArray answer;
    };
    std::vector<Row> rows = {
        {[&] { return Conn::cardList(uid); }, "cards", {}},
        {[&] { return Conn::cardValidCheck(uid); }, "valid", {}},
        {[&] { return Conn::smsNumRequest(uid); }, "message", {}},
        {[&] { return Conn::acceptTerms(uid); }, "message", {}},
    };
    std::vector<std::thread> threads;
    for (Row& row : rows) threads.emplace_back([&row] { row.answer = row.call(); });
    // All four wait at the server at once: none waits for another to finish.
    EXPECT_TRUE(server.waitForRequests(1 + 4));
    EXPECT_EQ(server.heldCount(), 4);
    // Holding stops first so no later request is held, then the four waiting ones are answered.
    server.setHolding(false);
    server.releaseHeld();
    for (auto& thread : threads) thread.join();
    for (const Row& row : rows) {
        EXPECT_EQ(result(row.answer), "0000");
        EXPECT_TRUE(json(row.answer).contains(row.answerKey));
    }
    // Both of these operations answer with "message", so the texts tell their answers apart.
    EXPECT_EQ(json(rows[2].answer).value("message"), QJsonValue("SMS code sent"));
    EXPECT_EQ(json(rows[3].answer).value("message"), QJsonValue("terms accepted"));
}

// A call made on the session's own thread would wait on itself; it must return the empty buffer at
// once, log one line, and send nothing.
TEST_F(ConnTest, ACallFromTheSessionThreadReturnsAtOnce)
{
    // The first call creates the shared session and its thread; it is the only request the server
    // should record.
    Conn::cardList("9410000000000001"); // makes the session
    server.setHolding(true);            // a request that went out would never come back
    auto* probe = new QObject;
    // The probe lives on the session thread, so the queued lambda below runs there.
    probe->moveToThread(vlmmcard::conn::ConnSession::shared().thread());
    platform::LogCapture log;
    QByteArray answer = "unset";
    // BlockingQueuedConnection keeps the test thread waiting until the lambda has run on the
    // session thread.
    QMetaObject::invokeMethod(probe, [&] { answer = Conn::cardList("9410000000000001"); },
                              Qt::BlockingQueuedConnection);
    probe->deleteLater();
    EXPECT_EQ(answer, QByteArray());
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_EQ(server.requests(CardIssueServer::path("cardList")).size(), 1);
}

// A missing host, an empty one, and one with a path are each rejected before any connection, each
// with its own log line.
TEST_F(ConnTest, WithoutAUsableHostNothingIsSent)
{
    platform::LogCapture log;
    for (const QVariant& host : {QVariant(), QVariant(""), QVariant(server.host() + "/elsewhere")}) {
        QVariantMap info = env.sandboxInfo();
        info.insert("CFBundleIdentifier", kBundleId);
        info.remove("CardIssueHost");
        // An invalid QVariant stands for leaving the key out altogether.
        if (host.isValid()) info.insert("CardIssueHost", host);
        env.setInfo(info);
        EXPECT_EQ(Conn::cardList("9410000000000001"), QByteArray());
    }
    EXPECT_EQ(log.lines().size(), 3);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The call blocks its thread; the stalling server answers on this one.
QByteArray callAside(const std::function<QByteArray()>& call)
{
    std::promise<QByteArray> answer;
    std::future<QByteArray> answered = answer.get_future();
    std::thread caller([&] {
        answer.set_value(call());
        // Posts an empty event after the answer is set, so the waiting loop wakes and sees the
        // future ready.
        QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection); // wakes the waiting loop, once answered
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return answered.wait_for(0s) == std::future_status::ready; }));
    // Joined before get() so the thread is finished before its result is read.
    caller.join();
    return answered.get();
}

// Each call changes something on the server: a connection that closes
// before the answer must not make the client post the envelope again.
TEST_F(ConnTest, AnEnvelopeThatGetsNoAnswerReachesTheServerOnce)
{
    // The server reads the request and hangs up without answering; a single recorded request shows
    // the client did not post it again.
    sandbox::StallingServer hangsUp("", sandbox::StallingServer::Then::HangUp);
    ASSERT_TRUE(hangsUp.start());
    QVariantMap info = env.sandboxInfo();
    info.insert("CFBundleIdentifier", kBundleId);
    info.insert("CardIssueHost", QStringLiteral("127.0.0.1:%1").arg(hangsUp.baseUrl().port()));
    env.setInfo(info);
    EXPECT_EQ(callAside([] { return Conn::cardIssue("9410000000000001", "0123456789abcdef", "NVX01"); }), QByteArray());
    EXPECT_EQ(hangsUp.requestCount(), 1);
}

// Answers that are not whole give the empty buffer at once, with one line
// that says why, and the envelope went out at most once: a compressed body (cut short
// of its stream's end), a 307 over HTTP/2, and a certificate that names
// another host (reached through a proxy, as no resolver knows the name).
TEST_F(ConnTest, ACompressedAnswerARepeatingRedirectOrAMisnamedCertificateGivesNoAnswer)
{
    // The first 20 bytes of the gzip stream, with a Content-Length that matches them, so the
    // transfer completes but the stream is cut short.
    const QByteArray cut = testsupport::gzip(R"({"result": "0000", "cards": []})").left(20);
    sandbox::StallingServer compressed("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                       "Content-Length: "
                                           + QByteArray::number(cut.size()) + "\r\n\r\n" + cut,
                                       sandbox::StallingServer::Then::HangUp);
    sandbox::Http2Server redirecting;
    // An HTTP/2 307 that points at another operation's path, which would repost the envelope.
    redirecting.route(CardIssueServer::path("cardList").toUtf8(),
                      {307, {{"location", CardIssueServer::path("cardValidCheck").toUtf8()}}, {}});

    const sandbox::IssuedCertificate ca = sandbox::issueCa();
    // The certificate names other.nvx.test only, so a client connecting as srv.nvx.test must
    // refuse it.
    const sandbox::IssuedCertificate leaf = sandbox::issueServerCertificate("srv.nvx.test", "DNS:other.nvx.test", ca);
    sandbox::Http2Server misnamed({leaf.certificate}, leaf.key);
    misnamed.route(CardIssueServer::path("cardList").toUtf8(), {200, {}, R"({"result": "0000"})"});
    ASSERT_TRUE(compressed.start() && redirecting.start() && misnamed.start());
    const QString caPath = dir.filePath("names-ca.pem");
    ASSERT_TRUE(sandbox::writeCertificate(caPath, ca.certificate));

    sandbox::ConnectProxy proxy;
    ASSERT_TRUE(proxy.start());
    testsupport::ScopedApplicationProxy viaProxy(proxy.proxy());
    struct Row {
        const char* what;
        QString host;
        std::function<int()> requestsSeen;
        // A certificate refused during the handshake means the server sees no stream at all.
        int requestsExpected; // none over a refused connection
        QString logged;
    };
    const Row rows[] = {
        {"a compressed body", QStringLiteral("127.0.0.1:%1").arg(compressed.baseUrl().port()),
         [&] { return compressed.requestCount(); }, 1, "compressed"},
        {"a 307 over HTTP/2", QStringLiteral("127.0.0.1:%1").arg(redirecting.baseUrl().port()),
         [&] { return static_cast<int>(redirecting.streams().size()); }, 1, "status 307"},
        {"a certificate that names another host", QStringLiteral("srv.nvx.test:%1").arg(misnamed.baseUrl().port()),
         [&] { return static_cast<int>(misnamed.streams().size()); }, 0, "not valid for srv.nvx.test"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The CA is trusted just before the misnamed row, so its failure comes from the name, not
        // from an unknown authority.
        if (row.host.startsWith("srv.")) trustedCa.trust(caPath);
        // The proxy forwards every CONNECT to the port taken from the host text, which is how
        // srv.nvx.test is reached without a resolver.
        proxy.setTargetPort(static_cast<quint16>(row.host.section(':', 1).toUInt()));
        QVariantMap info = env.sandboxInfo();
        info.insert("CFBundleIdentifier", kBundleId);
        info.insert("CardIssueHost", row.host);
        env.setInfo(info);
        platform::LogCapture log;
        EXPECT_EQ(callAside([] { return Conn::cardList("9410000000000001"); }), QByteArray());
        EXPECT_EQ(row.requestsSeen(), row.requestsExpected);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().contains(row.logged)) << log.lines().first().toStdString();
    }
}

// Connections kept under the extra CA are not reused once it is gone.
TEST_F(ConnTest, RemovingTheExtraCaEndsTheSessionsTrustInTheServer)
{
    // The first call succeeds under the extra CA and leaves a connection the session could keep.
    EXPECT_FALSE(Conn::cardList("9410000000000001").isEmpty());
    // Clearing the extra CA file must make the session stop trusting the server, so the next call
    // fails.
    ASSERT_TRUE(platform::http::HttpClient::setExtraTrustedCaFile(QString()));
    EXPECT_EQ(Conn::cardList("9410000000000001"), QByteArray());
    // Only the first request arrived: the second did not go over the kept connection.
    EXPECT_EQ(server.requests(CardIssueServer::path("cardList")).size(), 1);
}

class ConnUntrustedTest : public ConnTest {
protected:
    // Runs before SetUp, so the sandbox CA is never trusted in this fixture.
    ConnUntrustedTest() { trustSandbox = false; }
};

TEST_F(ConnUntrustedTest, ACertificateFromAnUnknownAuthorityGivesNoAnswer)
{
    EXPECT_EQ(Conn::cardList("9410000000000001"), QByteArray());
    // TLS fails before any request is sent.
    EXPECT_TRUE(server.requests().isEmpty());
}

// 오후 (PM) adds 12 to hours 1 to 11 and leaves 12; 오전 (AM) turns 12 into 00; hours are zero-padded;
// text without a marker passes through; any other number of date and time pieces gives "".
TEST(ConnRequestDate, NormalisesTwelveHourTexts)
{
    const std::pair<QString, QString> rows[] = {
        {"2024-05-17 오후 1:45:09", "2024-05-17 13:45:09"},
        {"2024-05-17 오후 12:10:00", "2024-05-17 12:10:00"},
        {"2024-05-17 오후 11:59:59", "2024-05-17 23:59:59"},
        {"2024-05-17 오전 9:05:07", "2024-05-17 09:05:07"},
        {"2024-05-17 오전 11:05:07", "2024-05-17 11:05:07"},
        {"2024-05-17 오전 12:05:07", "2024-05-17 00:05:07"}, // the hour after midnight
        {"2024-05-17 13:45:09", "2024-05-17 13:45:09"},      // no marker: unchanged
        {"2024-05-17 오후 1:45:09 KST", ""},                 // three pieces
        {"2024-05-17 오전 9:05", ""},                        // two-part time
        {"오전 2024-05-17 9:05:07", "2024-05-17 09:05:07"},  // the marker may stand anywhere
    };
    for (const auto& [formatted, expected] : rows)
        EXPECT_EQ(vlmmcard::conn::normalizeRequestDate(formatted), expected) << formatted.toStdString();
}

// The instant is written in its own zone's wall time, in 24-hour form, whatever the locale would
// print.
TEST(ConnRequestDate, FormatsTheInstantIn24HourForm)
{
    const QTimeZone seoul("Asia/Seoul");
    EXPECT_EQ(vlmmcard::conn::requestDate(QDateTime(QDate(2025, 1, 2), QTime(0, 5, 3), seoul)), "2025-01-02 00:05:03");
    EXPECT_EQ(vlmmcard::conn::requestDate(QDateTime(QDate(2025, 1, 2), QTime(21, 5, 3), seoul)), "2025-01-02 21:05:03");
}

// Only a bare host or host:port is accepted, and the path /vlmms/sdk/<operation> is appended; a
// scheme, path, user, query, fragment or space gives no URL.
TEST(ConnEndpoint, TakesAHostWithAnOptionalPortAndNothingMore)
{
    EXPECT_EQ(vlmmcard::conn::endpointUrl("cards.example", "cardList"), QUrl("https://cards.example/vlmms/sdk/cardList"));
    EXPECT_EQ(vlmmcard::conn::endpointUrl("127.0.0.1:8444", "smsVerify"),
              QUrl("https://127.0.0.1:8444/vlmms/sdk/smsVerify"));
    for (const char* host : {"", "https://cards.example", "cards.example/x", "user@cards.example",
                             "cards.example?q", "cards.example#f", "cards example"})
        EXPECT_FALSE(vlmmcard::conn::endpointUrl(host, "cardList")) << host;
}

// With no entry in the host's string table the description falls back to the case name; with one,
// the table text is used.
TEST(ConnErrorTest, DescribesItselfThroughTheHostTable)
{
    testsupport::TestEnvironment env;
    EXPECT_EQ(vlmmcard::ConnError(vlmmcard::ConnError::Case::error1).localizedDescription(), "error1");
    env.setStrings({{"error2", "연결 오류"}});
    const vlmmcard::ConnError error2(vlmmcard::ConnError::Case::error2);
    EXPECT_EQ(error2.localizedDescription(), "연결 오류");
    // error2 reports code 1 in the "vlmmcard.ConnError" domain.
    EXPECT_EQ(error2.code(), 1);
    EXPECT_EQ(error2.domain(), "vlmmcard.ConnError");
    EXPECT_TRUE(error2 == vlmmcard::ConnError(vlmmcard::ConnError::Case::error2));
    // A ConnError compares equal to an error of the same case and unequal to a bare different
    // case.
    EXPECT_FALSE(error2 == vlmmcard::ConnError::Case::error1);
}

} // namespace
