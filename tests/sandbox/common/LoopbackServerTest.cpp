/*
 * Exercises the sandbox HTTPS loopback server, its CA file writer and its bundle copier with plain
 * Qt networking and files. send() blocks on a single request through a fresh network manager,
 * trusting the sandbox CA only if told to, and returns status, error and body. The server records
 * each request it receives and answers from routes or from one-shot answers queued per path.
 */
#include "platform/foundation/PropertyList.h"
#include "sandbox/common/BundleCopy.h"
#include "sandbox/common/LoopbackServer.h"
#include "sandbox/common/SandboxTls.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Filled in by the reply's finished handler; done is the flag waitUntil polls.
struct Result {
    bool done = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

// Sends one request with plain Qt networking, trusting the sandbox CA only
// when asked.
Result send(const QByteArray& method, const QUrl& url, const QByteArray& body, bool trustSandboxCa)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Without the sandbox CA added, the default configuration doesn't trust the server's
    // certificate, which the refusal test relies on.
    if (trustSandboxCa) tls.addCaCertificate(sandbox::tlsIdentity().caCertificate);
    request.setSslConfiguration(tls);
    request.setRawHeader("X-Probe", "yes");
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    Result result;
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        result.done = true;
        result.error = reply->error();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
    });
    // Spins until the finished handler has run; result is captured by reference and lives in this
    // frame, so it outlasts the wait.
    testsupport::waitUntil([&] { return result.done; });
    reply->deleteLater();
    return result;
}

TEST(LoopbackServer, RoutesRecordsAndQueuesAnswersOverVerifiedTls)
{
    sandbox::LoopbackServer server;
    // The handler echoes form field a from the body and the raw query string, so the test can see
    // the query arrive still percent-encoded.
    server.route("POST", "/echo", [](const sandbox::RecordedRequest& r) {
        return sandbox::Answer::json(QJsonObject{{"a", r.form().queryItemValue("a")}, {"q", QString(r.rawQuery)}});
    });
    ASSERT_TRUE(server.start());
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.baseUrl().toString(), QStringLiteral("https://127.0.0.1:%1").arg(server.port()));

    QUrl url = server.baseUrl();
    url.setPath("/echo");
    // StrictMode keeps %2B as written instead of decoding it to '+', and the echo shows the server
    // passes it on unchanged.
    url.setQuery("x=%2B1", QUrl::StrictMode);
    Result ok = send("POST", url, "a=b", true);
    ASSERT_TRUE(ok.done);
    EXPECT_EQ(ok.error, QNetworkReply::NoError);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"a":"b","q":"x=%2B1"})");

    ASSERT_EQ(server.requests("/echo").size(), 1);
    const sandbox::RecordedRequest r = server.requests("/echo").first();
    EXPECT_EQ(r.method, "POST");
    // Looking the header up by its lower-case name finds the X-Probe header that was sent, so
    // header names match regardless of case.
    EXPECT_EQ(r.header("x-probe"), "yes");
    EXPECT_EQ(r.body, "a=b");

    // The queued answer replaces the route's answer for the next request to /echo only.
    server.answerNext("/echo", {503, "down", "text/plain", {}});
    EXPECT_EQ(send("POST", url, "", true).status, 503);
    EXPECT_EQ(send("POST", url, "", true).status, 200) << "a queued answer is used once";

    QUrl missing = server.baseUrl();
    missing.setPath("/nowhere");
    // An unknown path gives 404 and a known path with the wrong method 405, and both are still
    // recorded: the echo, the two queued-answer requests and these two make 5.
    EXPECT_EQ(send("GET", missing, {}, true).status, 404);
    EXPECT_EQ(send("GET", url, {}, true).status, 405);
    EXPECT_EQ(server.requests().size(), 5);
}

TEST(LoopbackServer, ClientsThatDoNotTrustTheSandboxCaAreRefused)
{
    sandbox::LoopbackServer server;
    server.route("GET", "/", [](const sandbox::RecordedRequest&) { return sandbox::Answer{}; });
    ASSERT_TRUE(server.start());
    Result refused = send("GET", server.baseUrl(), {}, false);
    ASSERT_TRUE(refused.done);
    // The handshake fails before any HTTP exchange, so the server records nothing.
    EXPECT_EQ(refused.error, QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(SandboxTls, WritesTheCaCertificateAsPem)
{
    QTemporaryDir dir;
    // The folders deep/folder don't exist yet, so writeCaCertificate has to create them.
    const QString path = dir.filePath("deep/folder/ca.pem");
    ASSERT_TRUE(sandbox::writeCaCertificate(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> certs = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    ASSERT_EQ(certs.size(), 1);
    EXPECT_EQ(certs.first(), sandbox::tlsIdentity().caCertificate);
    EXPECT_TRUE(certs.first().isSelfSigned());
}

TEST(BundleCopy, CopiesEveryFileAndSetsTheGivenKeysOnly)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source");
    ASSERT_TRUE(platform::plist::writeFileAtomically(source + "/Info.plist",
                                                     QVariantMap{{"GatewayHost", "https://placeholder"}, {"Keep", 7}}));
    ASSERT_TRUE(platform::plist::writeFileAtomically(source + "/en.lproj/Localizable.strings", QVariantMap{{"a", "b"}}));

    const QString copy = dir.filePath("copy");
    // Only GatewayHost is overridden; Keep keeps its value, the strings file is copied along, and
    // the source Info.plist is left as it was.
    ASSERT_TRUE(sandbox::writeBundleCopy(source, copy, {{"GatewayHost", "https://127.0.0.1:4443"}}));
    const QVariantMap info = platform::plist::readFile(copy + "/Info.plist")->toMap();
    EXPECT_EQ(info.value("GatewayHost").toString(), "https://127.0.0.1:4443");
    EXPECT_EQ(info.value("Keep").toLongLong(), 7);
    EXPECT_TRUE(QFile::exists(copy + "/en.lproj/Localizable.strings"));
    EXPECT_EQ(platform::plist::readFile(source + "/Info.plist")->toMap().value("GatewayHost").toString(),
              "https://placeholder");
}

} // namespace
