/*
 * Tests the asynchronous HTTP client against local sandbox servers. It covers parameter encoding
 * and query building, GET and POST form requests, status checks, decoder failures, trust in one
 * extra CA file, redirects and pending counts. It also covers downloads that replace the file only
 * when whole, limits on stalls and body size, refusal of compressed answers and of repeated POSTs,
 * and host name checks. The fixture starts a loopback TLS server with three routes, writes its CA
 * into a temporary folder and trusts it as the extra CA. send and fetch turn the callback API into
 * a blocking call by waiting until the completion has run. Stalling, HTTP/2, chain and proxy
 * servers stand in for peers that misbehave, and each test checks both the error kind and what the
 * server actually received.
 */
#include "platform/http/HttpClient.h"
#include "sandbox/common/ChainServer.h"
#include "sandbox/common/ConnectProxy.h"
#include "sandbox/common/Http2Server.h"
#include "sandbox/common/LoopbackServer.h"
#include "sandbox/common/SandboxTls.h"
#include "sandbox/common/StallingServer.h"
#include "support/Gzip.h"
#include "support/QtPrinters.h"
#include "support/QtWarnings.h"
#include "support/ScopedApplicationProxy.h"
#include "support/ScopedExtraTrustedCa.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include <algorithm>
#include <vector>

using platform::http::HttpClient;
using platform::http::HttpError;
using platform::http::Method;
using platform::http::Parameters;
using platform::http::Request;
using namespace std::chrono_literals;

namespace {

// Keys are sorted (b, email, version). Unreserved characters and the slash and question mark pass
// as they are, and everything else is percent-encoded from its UTF-8 bytes. Parameters with no
// value are left out, an empty value still gives "key=", and keys are escaped like values.
TEST(HttpClientEncoding, ParametersAreSortedEscapedAndAbsentOnesLeftOut)
{
    struct Case {
        Parameters parameters;
        QByteArray expected;
    };
    const Case cases[] = {
        {{{"email", "first.last+tag@example.com"}}, "email=first.last%2Btag%40example.com"},
        {{{"q", "a b"}}, "q=a%20b"},
        {{{"path", "/a/b?c"}}, "path=/a/b?c"},
        {{{"keep", "AZaz09-._~"}}, "keep=AZaz09-._~"},
        {{{"reserved", "&=+#%:,;!'()*[]"}}, "reserved=%26%3D%2B%23%25%3A%2C%3B%21%27%28%29%2A%5B%5D"},
        {{{"name", QStringLiteral("홍길동 é")}}, "name=%ED%99%8D%EA%B8%B8%EB%8F%99%20%C3%A9"},
        {{{"version", "1.0"}, {"email", "a@b"}, {"b", "2"}}, "b=2&email=a%40b&version=1.0"},
        {{{"grant_type", "okta_id_token"}, {"okta_id_token", std::nullopt}}, "grant_type=okta_id_token"},
        {{{"empty", ""}}, "empty="},
        {{{"a b", "x"}}, "a%20b=x"},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpClient::encodeParameters(c.parameters), c.expected) << c.expected.constData();
}

TEST(HttpClientEncoding, QueryIsAppendedWithQuestionMarkOrAmpersand)
{
    struct Case {
        QString url;
        Parameters parameters;
        QString expected; // empty: invalid
    };
    // New parameters follow an existing query after an ampersand and start one with a question
    // mark otherwise. The existing query is kept exactly, its %2B included. Text that is not an
    // address and an ftp address give an invalid or empty URL.
    const Case cases[] = {
        {"https://gw.example/base/path", {{"id", "7"}}, "https://gw.example/base/path?id=7"},
        {"https://gw.example/p?x=1", {{"id", "7"}}, "https://gw.example/p?x=1&id=7"},
        {"https://gw.example/p?x=%2B", {{"e", "a+b"}}, "https://gw.example/p?x=%2B&e=a%2Bb"},
        {"https://gw.example/p", {}, "https://gw.example/p"},
        {"https://gw.example/p", {{"gone", std::nullopt}}, "https://gw.example/p"},
        {"not an address", {{"id", "7"}}, ""},
        {"ftp://gw.example/p", {}, ""},
    };
    for (const Case& c : cases) {
        const QUrl url = HttpClient::addressWithQuery(c.url, c.parameters);
        if (c.expected.isEmpty())
            EXPECT_FALSE(url.isValid() && !url.isEmpty()) << c.url.toStdString();
        else
            EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.expected);
    }
}

// A sandbox server with a few routes, and a client that trusts its CA.
class HttpClientTest : public ::testing::Test {
protected:
    // Routes are registered before start so the server answers from its first connection. The
    // /file route captures this and reads fileBody when it answers, so a test can change the body
    // between requests.
    void SetUp() override
    {
        server.route("GET", "/data", [](const sandbox::RecordedRequest&) {
            return sandbox::Answer{200, R"({"ok":true})", "application/json", {}};
        });
        server.route("POST", "/form", [](const sandbox::RecordedRequest&) { return sandbox::Answer{204, {}, {}, {}}; });
        server.route("GET", "/file", [this](const sandbox::RecordedRequest&) {
            return sandbox::Answer{200, fileBody, "application/octet-stream", {}};
        });
        ASSERT_TRUE(server.start());
        const QString caPath = dir.filePath("ca.pem");
        ASSERT_TRUE(sandbox::writeCaCertificate(caPath));
        // trust makes the CA file just written the client's extra trusted CA, which lets the
        // sandbox server's certificate verify.
        trustedCa.trust(caPath);
    }

    // at builds an absolute address on the server's base URL; tests use it both for requests and
    // for redirect Location headers.
    QString at(const QString& path) const { return server.baseUrl().toString() + path; }

    platform::http::DataResponse send(const Request& request)
    {
        std::optional<platform::http::DataResponse> out;
        HttpClient::shared().request(request, [&](const platform::http::DataResponse& r) { out = r; });
        // The completion must not have run yet when request returns, even for an invalid address
        // that fails before any network work, so callers can rely on completions coming later.
        EXPECT_FALSE(out.has_value()) << "completions never run inside the call";
        EXPECT_TRUE(testsupport::waitUntil([&] { return out.has_value(); }));
        // If the wait times out, an empty response is returned, so the test's own checks fail
        // rather than the test crashing on an empty optional.
        return out.value_or(platform::http::DataResponse{});
    }

    platform::http::DownloadResponse fetch(const Request& request, const QString& destination)
    {
        std::optional<platform::http::DownloadResponse> out;
        // Unlike send, fetch does not check that the completion is deferred; it waits for it and
        // returns the download's result.
        HttpClient::shared().download(request, destination, [&](const platform::http::DownloadResponse& r) { out = r; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return out.has_value(); }));
        return out.value_or(platform::http::DownloadResponse{});
    }

    // A new CA of the test's own, trusted as the one extra CA in place of the sandbox's.
    sandbox::IssuedCertificate trustNewCa()
    {
        // issueCa creates a CA with a fresh key, which tests then use to sign leaf certificates
        // carrying the names they need.
        sandbox::IssuedCertificate ca = sandbox::issueCa();
        const QString caPath = dir.filePath("names-ca.pem");
        EXPECT_TRUE(sandbox::writeCertificate(caPath, ca.certificate));
        trustedCa.trust(caPath);
        return ca;
    }

    // Members are destroyed in reverse order, so the server and trustedCa go before dir, the
    // folder holding the CA files.
    QTemporaryDir dir;
    testsupport::ScopedExtraTrustedCa trustedCa;
    sandbox::LoopbackServer server;
    QByteArray fileBody = "new contents";
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as the marker "<missing>", which never equals expected
    // contents, so the failure shows in the comparison message.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST_F(HttpClientTest, GetSendsQueryAndHeadersAndDeliversTheBody)
{
    Request request;
    // The address already has fixed=1; the parameters are appended after it and the one with no
    // value is dropped, giving fixed=1&email=a%2Bb%40c.kr.
    request.url = at("/data?fixed=1");
    request.parameters = {{"email", "a+b@c.kr"}, {"absent", std::nullopt}};
    request.headers = {{"Authorization", "Bearer tkn"}, {"User-Token", "abc="}};
    const auto response = send(request);

    EXPECT_FALSE(response.error.has_value());
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, R"({"ok":true})");
    EXPECT_EQ(response.url.toString(QUrl::FullyEncoded), at("/data?fixed=1&email=a%2Bb%40c.kr"));

    ASSERT_EQ(server.requests().size(), 1);
    const auto seen = server.requests().first();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.rawQuery, "fixed=1&email=a%2Bb%40c.kr");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tkn");
    EXPECT_EQ(seen.header("User-Token"), "abc=");
    // The client asks for identity encoding itself, since the request did not set this header.
    EXPECT_EQ(seen.header("Accept-Encoding"), "identity");
    // A GET carries its parameters in the query and sends no body.
    EXPECT_TRUE(seen.body.isEmpty());
}

TEST_F(HttpClientTest, PostSendsAFormBodyWithDefaultOrOwnContentType)
{
    Request request;
    request.method = Method::Post;
    request.url = at("/form");
    request.parameters = {{"version", "1.0"}, {"email", "x.y+z@q.com"}};
    // For a POST the parameters go into the body, sorted, and the query stays empty, as checked
    // below.
    EXPECT_FALSE(send(request).error.has_value());

    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.parameters = {{"grant_type", "okta_id_token"}};
    const auto second = send(request);
    EXPECT_FALSE(second.error.has_value());
    EXPECT_EQ(second.statusCode, 204);
    EXPECT_TRUE(second.body.isEmpty());

    const auto seen = server.requests("/form");
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].body, "email=x.y%2Bz%40q.com&version=1.0");
    EXPECT_TRUE(seen[0].rawQuery.isEmpty());
    // Without a Content-Type header the client adds the form type with charset utf-8; when the
    // caller gives one, it is sent unchanged.
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(seen[1].body, "grant_type=okta_id_token");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpClientTest, StatusIsValidatedOnlyWhenAsked)
{
    Request request;
    request.url = at("/data");
    // With status checking on, which is the default, a 500 gives an UnacceptableStatus error that
    // carries the code and mentions it in its description.
    server.answerNext("/data", {500, "oops", "text/plain", {}});
    const auto refused = send(request);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->kind(), HttpError::Kind::UnacceptableStatus);
    EXPECT_EQ(refused.error->statusCode(), 500);
    EXPECT_TRUE(refused.error->localizedDescription().contains("500"));

    // With validateStatus off, a 404 is delivered as an ordinary answer with its body and no
    // error.
    request.validateStatus = false;
    server.answerNext("/data", {404, "nope", "text/plain", {}});
    const auto accepted = send(request);
    EXPECT_FALSE(accepted.error.has_value());
    EXPECT_EQ(accepted.statusCode, 404);
    EXPECT_EQ(accepted.body, "nope");
}

TEST_F(HttpClientTest, DecodedAnswersCarryTheDecoderFailure)
{
    Request request;
    request.url = at("/data");
    std::optional<platform::http::DecodedResponse<int>> out;
    HttpClient::shared().requestDecodable<int>(
        request, [](const QByteArray&) -> int { throw std::runtime_error("field \"x\" is missing"); },
        [&](const platform::http::DecodedResponse<int>& r) { out = r; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return out.has_value(); }));
    EXPECT_FALSE(out->value.has_value());
    ASSERT_TRUE(out->error.has_value());
    EXPECT_EQ(out->error->kind(), HttpError::Kind::Decoding);
    EXPECT_TRUE(out->error->localizedDescription().contains("field \"x\" is missing"));

    out.reset();
    HttpClient::shared().requestDecodable<int>(
        request, [](const QByteArray& body) { return static_cast<int>(body.size()); },
        [&](const platform::http::DecodedResponse<int>& r) { out = r; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return out.has_value(); }));
    // /data answers {"ok":true}, which is 11 bytes, so the size decoder yields 11.
    EXPECT_EQ(out->value, 11);
}

TEST_F(HttpClientTest, UntrustedCertificatesAndBadAddressesFail)
{
    Request request;
    request.url = at("/data");
    // An empty path clears the extra CA and returns true; the sandbox server's certificate then
    // has no trusted issuer.
    ASSERT_TRUE(HttpClient::setExtraTrustedCaFile(QString()));
    const auto untrusted = send(request);
    ASSERT_TRUE(untrusted.error.has_value());
    EXPECT_EQ(untrusted.error->kind(), HttpError::Kind::Transport);
    EXPECT_FALSE(untrusted.statusCode.has_value());
    // The handshake fails before any HTTP is sent, so the server records nothing and no status
    // code is set.
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing may pass an unverified connection";

    // A path to a file that does not exist is refused with false.
    EXPECT_FALSE(HttpClient::setExtraTrustedCaFile(dir.filePath("missing.pem")));

    // Text that is not an address fails with InvalidAddress rather than as a transport error.
    request.url = "no address";
    const auto invalid = send(request);
    ASSERT_TRUE(invalid.error.has_value());
    EXPECT_EQ(invalid.error->kind(), HttpError::Kind::InvalidAddress);
}

TEST_F(HttpClientTest, RedirectsKeepTheirHeadersWithinTheSameOrigin)
{
    // A second loopback server listens on another port, so it is another origin.
    sandbox::LoopbackServer elsewhere;
    elsewhere.route("GET", "/data", [](const sandbox::RecordedRequest&) { return sandbox::Answer{200, "{}"}; });
    ASSERT_TRUE(elsewhere.start());
    server.route("GET", "/here", [this](const sandbox::RecordedRequest&) {
        return sandbox::Answer{302, {}, "text/plain", {{"Location", at("/data").toUtf8()}}};
    });
    server.route("GET", "/away", [&](const sandbox::RecordedRequest&) {
        return sandbox::Answer{302, {}, "text/plain", {{"Location", elsewhere.baseUrl().toString().toUtf8() + "/data"}}};
    });

    Request request;
    request.headers = {{"Authorization", "Bearer secret"}};
    request.url = at("/here");
    const auto followed = send(request);
    EXPECT_FALSE(followed.error.has_value());
    EXPECT_EQ(followed.body, R"({"ok":true})");
    // Within the same origin the Authorization header goes along with the redirect.
    EXPECT_EQ(server.requests("/data").value(0).header("Authorization"), "Bearer secret");

    request.url = at("/away");
    const auto refused = send(request);
    EXPECT_TRUE(refused.error.has_value());
    // A redirect to another origin ends in an error instead of being followed, so the token never
    // reaches it.
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the token must not reach another origin";

    // A POST redirected with 302 goes on as a GET, within the same origin only.
    server.route("POST", "/here", [this](const sandbox::RecordedRequest&) {
        return sandbox::Answer{302, {}, "text/plain", {{"Location", at("/data").toUtf8()}}};
    });
    server.route("POST", "/away", [&](const sandbox::RecordedRequest&) {
        return sandbox::Answer{302, {}, "text/plain", {{"Location", elsewhere.baseUrl().toString().toUtf8() + "/data"}}};
    });
    request.method = Method::Post;
    request.url = at("/here");
    const auto followedPost = send(request);
    EXPECT_FALSE(followedPost.error.has_value());
    EXPECT_EQ(followedPost.body, R"({"ok":true})");
    // Only a GET route exists on /data and the body matches it, so the redirected POST arrived
    // there as a GET, making two requests to /data in all.
    EXPECT_EQ(server.requests("/data").size(), 2);
    request.url = at("/away");
    // The POST redirected to another origin fails as the GET did.
    EXPECT_TRUE(send(request).error.has_value());
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(HttpClientTest, PendingCountHoldsEachRequestUntilItsCompletionHasReturned)
{
    // A client of its own, so requests made through the shared client cannot change its count.
    HttpClient client;
    Request request;
    request.url = at("/data");
    Request invalid;
    invalid.url = "no address";
    QList<int> countsInCompletions;
    // A completion that sends the next request: the count never reaches zero between them.
    client.request(request, [&](const platform::http::DataResponse&) {
        // Inside the first completion the count is still 1, because a request counts until its
        // completion returns; the nested request is already counted by then, so its completion
        // also sees 1.
        countsInCompletions << client.pendingCount();
        client.request(invalid, [&](const platform::http::DataResponse&) { countsInCompletions << client.pendingCount(); });
    });
    // Right after request returns, the count is already 1, before any network work.
    EXPECT_EQ(client.pendingCount(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.pendingCount() == 0; }));
    EXPECT_EQ(countsInCompletions, (QList<int>{1, 1}));

    // Downloads count, and so does an answer dropped with its context.
    bool downloaded = false;
    client.download(request, dir.filePath("counted"), [&](const platform::http::DownloadResponse&) { downloaded = true; });
    auto screen = std::make_unique<QObject>();
    // context ties the completion to screen; once screen is destroyed, the answer is dropped, but
    // the request still counts until it ends.
    request.context = screen.get();
    bool droppedRan = false;
    client.request(request, [&](const platform::http::DataResponse&) { droppedRan = true; });
    screen.reset();
    // Two are pending: the download and the request whose context is gone.
    EXPECT_EQ(client.pendingCount(), 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.pendingCount() == 0; }));
    EXPECT_TRUE(downloaded);
    // The count reached 0, so the dropped request did end, yet its completion never ran.
    EXPECT_FALSE(droppedRan);
}

TEST_F(HttpClientTest, DownloadsReplaceTheFileOnlyWhenTheTransferCompletes)
{
    // The folders Documents/deep do not exist yet; the download creates them.
    const QString target = dir.filePath("Documents/deep/photo.jpg");
    Request request;
    request.url = at("/file");
    request.parameters = {{"id", "42"}};
    // Status checking is off for the first downloads and turned on before the 500 answer, so that
    // answer counts as a failure.
    request.validateStatus = false;

    auto first = fetch(request, target);
    EXPECT_FALSE(first.error.has_value());
    // filePath reports the absolute path of the destination.
    EXPECT_EQ(first.filePath, QFileInfo(target).absoluteFilePath());
    EXPECT_EQ(readFile(target), "new contents");
    EXPECT_EQ(server.requests("/file").last().rawQuery, "id=42");

    fileBody = "newer";
    EXPECT_FALSE(fetch(request, target).error.has_value());
    EXPECT_EQ(readFile(target), "newer");

    request.validateStatus = true;
    // A 500 with checking on fails, reports no file path and leaves the earlier contents in place.
    server.answerNext("/file", {500, "error page", "text/plain", {}});
    const auto refused = fetch(request, target);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_TRUE(refused.filePath.isEmpty());
    EXPECT_EQ(readFile(target), "newer") << "a failed transfer keeps the previous file";

    // With no extra CA the TLS handshake fails, and the file stays as it was.
    HttpClient::setExtraTrustedCaFile(QString());
    EXPECT_TRUE(fetch(request, target).error.has_value());
    EXPECT_EQ(readFile(target), "newer");

    // The destination lies under photo.jpg, which is a regular file, so its folder cannot be
    // created and the error is of kind File.
    const QString blocked = dir.filePath("Documents/deep/photo.jpg/inside");
    const auto unwritable = fetch(request, blocked);
    ASSERT_TRUE(unwritable.error.has_value());
    EXPECT_EQ(unwritable.error->kind(), HttpError::Kind::File);
    // Hidden entries are listed too, so a leftover temporary file whose name starts with a dot
    // would still show.
    EXPECT_EQ(QDir(dir.filePath("Documents/deep")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{"photo.jpg"})
        << "no temporary files are left behind";
}

// Answers that stall, grow past the limit or stop short end the request with
// an error, for data as for downloads, and a download keeps the old file.
TEST_F(HttpClientTest, AnswersThatStallOverflowOrStopShortFailAndKeepTheOldFile)
{
    using sandbox::StallingServer;
    // A deque keeps each server at a fixed address as more are added, so the reference from
    // emplace_back stays valid and every server lives until the test ends.
    std::deque<StallingServer> stalling;
    // stallingAt passes its arguments to the StallingServer constructor, starts the server and
    // returns its /file address; with no arguments the server accepts the connection but never
    // completes the TLS handshake.
    const auto stallingAt = [&](auto... arguments) {
        StallingServer& s = stalling.emplace_back(arguments...);
        EXPECT_TRUE(s.start());
        return s.baseUrl().toString() + "/file";
    };
    // head is a status line and a content type without the closing blank line, so each case adds
    // its own length header and body.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    server.route("GET", "/held", [](const sandbox::RecordedRequest&) { return sandbox::Answer{200, "late"}; });

    struct Case {
        const char* what;
        std::function<QString()> address;
        std::chrono::milliseconds timeout;
        qint64 limit;
        HttpError::Kind expected;
    };
    // Each case gives a function that builds the address when the case runs, the no-progress
    // time-out, the body size limit and the error kind expected.
    const Case cases[] = {
        // Time-outs: generous real-time waits, so only the kind of failure is checked.
        {"TCP accepted, no TLS", [&] { return stallingAt(); }, 300ms, 1000, HttpError::Kind::TimedOut},
        {"request taken, no answer",
         [&] {
             // setHolding makes the main server take the request without answering; each iteration
             // turns it off again at its end.
             server.setHolding(true);
             return at("/held");
         },
         300ms, 1000, HttpError::Kind::TimedOut},
        {"headers and part of the body, then silence",
         [&] { return stallingAt(head + "Content-Length: 100\r\n\r\nfirst bytes"); }, 300ms, 1000,
         HttpError::Kind::TimedOut},
        // Size: the default time-out would outlast the test's wait.
        {"announced length over the limit", [&] { return stallingAt(head + "Content-Length: 10737418240\r\n\r\n"); },
         60s, 1000, HttpError::Kind::TooLarge},
        {"unannounced body over the limit",
         [&] { return stallingAt(head + "Connection: close\r\n\r\n" + QByteArray(200 * 1024, 'x')); }, 60s,
         64 * 1024, HttpError::Kind::TooLarge},
        {"whole answer one byte over the limit",
         [&] {
             // 1001 bytes against a limit of 1000 is one byte over.
             fileBody = QByteArray(1001, 'y');
             return at("/file");
         },
         60s, 1000, HttpError::Kind::TooLarge},
        {"server hangs up before the announced length",
         [&] { return stallingAt(head + "Content-Length: 100\r\n\r\nshort", StallingServer::Then::HangUp); }, 60s,
         1000, HttpError::Kind::Transport},
    };

    const QString target = dir.filePath("Documents/photo.jpg");
    fileBody = "kept";
    Request request;
    request.url = at("/file");
    // A first, successful download puts "kept" at the target, so every failing case can check that
    // it survives.
    ASSERT_FALSE(fetch(request, target).error.has_value());

    // QtWarnings collects Qt's warnings from here on, and they are checked after the loop.
    testsupport::QtWarnings warnings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request.url = c.address();
        // The time-out and size limit belong to the request and are set anew for each case.
        request.noProgressTimeout = c.timeout;
        request.maxBodySize = c.limit;

        const auto data = send(request);
        ASSERT_TRUE(data.error.has_value());
        EXPECT_EQ(data.error->kind(), c.expected) << data.error->localizedDescription().toStdString();
        // A failed data request delivers no part of the body.
        EXPECT_TRUE(data.body.isEmpty());

        const auto download = fetch(request, target);
        ASSERT_TRUE(download.error.has_value());
        EXPECT_EQ(download.error->kind(), c.expected) << download.error->localizedDescription().toStdString();
        EXPECT_TRUE(download.filePath.isEmpty());
        EXPECT_EQ(readFile(target), "kept");
        EXPECT_EQ(QDir(dir.filePath("Documents")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList{"photo.jpg"});
        // Holding is released after each case, so the held request can finish and later cases get
        // answers.
        server.setHolding(false);
    }
    // The first stalling server saw a connection but never a request, since TLS never finished.
    EXPECT_GE(stalling.front().connectionCount(), 1);
    EXPECT_EQ(stalling.front().requestCount(), 0);
    EXPECT_FALSE(warnings.lines().join('\n').contains("device not open"))
        << "nothing is read from a reply Qt has closed: " << warnings.lines().join('\n').toStdString();
}

// A POST changes something on the server: a connection that closes before
// the answer must not make the client send it again.
TEST_F(HttpClientTest, APostThatGetsNoAnswerReachesTheServerOnceAndFails)
{
    // The server reads the request, sends nothing back and hangs up.
    sandbox::StallingServer hangsUp("", sandbox::StallingServer::Then::HangUp);
    ASSERT_TRUE(hangsUp.start());
    Request request;
    request.method = Method::Post;
    request.url = hangsUp.baseUrl().toString() + "/token";
    request.parameters = {{"grant_type", "okta_id_token"}};
    const auto answer = send(request);
    ASSERT_TRUE(answer.error.has_value());
    EXPECT_EQ(answer.error->kind(), HttpError::Kind::Transport) << answer.error->localizedDescription().toStdString();
    EXPECT_EQ(answer.error->localizedDescription(),
              "The connection closed before the answer came; the request was not sent again.");
    EXPECT_FALSE(answer.statusCode.has_value());
    // The server saw the POST once, so the dropped connection did not lead to a second attempt.
    EXPECT_EQ(hangsUp.requestCount(), 1);

    // A redirect that would repeat the POST is not followed.
    server.route("POST", "/moved", [this](const sandbox::RecordedRequest&) {
        // A 307 keeps the method, so following it would send the POST again; the client fails
        // instead and /form receives nothing.
        return sandbox::Answer{307, {}, "text/plain", {{"Location", at("/form").toUtf8()}}};
    });
    request.url = at("/moved");
    EXPECT_TRUE(send(request).error.has_value());
    EXPECT_TRUE(server.requests("/form").isEmpty());

    // The body still goes out whole when the server answers.
    request.url = at("/form");
    // After the refused cases, an ordinary POST to /form still sends its whole body, sorted.
    request.parameters = {{"email", "a@b"}, {"version", "1.0"}};
    EXPECT_FALSE(send(request).error.has_value());
    EXPECT_EQ(server.requests("/form").value(0).body, "email=a%40b&version=1.0");
}

// Bodies are asked for uncompressed. One that comes compressed all the same
// fails as soon as its headers arrive, over HTTP/1.1 and HTTP/2, however it
// would have unpacked: a stream cut short of its end, or one that unpacks
// past Qt's guard (which Qt reports only to a reply that then waits for its
// no-progress timer). A download keeps the old file.
// A 307 or 308 asks for the POST to be sent again: over HTTP/1.1 and HTTP/2
// alike that is a failure at once, and nothing of the request goes out twice
// (over HTTP/2 Qt would open a new stream with the POST's headers).
TEST_F(HttpClientTest, ARedirectThatWouldRepeatAPostFailsAtOnceOverEitherProtocol)
{
    // Both servers get the same redirect routes: the HTTP/2 one gives a relative Location of
    // /form, the HTTP/1.1 one an absolute one.
    sandbox::Http2Server h2;
    for (const int status : {307, 308}) {
        const QString path = QStringLiteral("/moved-%1").arg(status);
        h2.route(path.toUtf8(), {status, {{"location", "/form"}}, {}});
        server.route("POST", path, [this, status](const sandbox::RecordedRequest&) {
            return sandbox::Answer{status, {}, "text/plain", {{"Location", at("/form").toUtf8()}}};
        });
    }
    h2.route("/form", {204, {}, {}});
    ASSERT_TRUE(h2.start());

    for (const bool overHttp2 : {false, true}) {
        for (const int status : {307, 308}) {
            SCOPED_TRACE((overHttp2 ? "HTTP/2 " : "HTTP/1.1 ") + std::to_string(status));
            // The counts are taken before each request, so only that request's streams and
            // requests are compared.
            const auto streamsBefore = h2.streams().size();
            const auto requestsBefore = server.requests().size();
            Request request;
            request.method = Method::Post;
            request.url = (overHttp2 ? h2.baseUrl().toString() : server.baseUrl().toString())
                          + QStringLiteral("/moved-%1").arg(status);
            request.parameters = {{"grant_type", "authorization_code"}};
            request.noProgressTimeout = 5s; // a failure that waits for the timer says so
            const auto answer = send(request);
            ASSERT_TRUE(answer.error.has_value());
            EXPECT_EQ(answer.error->kind(), HttpError::Kind::Transport);
            EXPECT_EQ(answer.error->localizedDescription(),
                      QStringLiteral("The server answered with status %1, which asks for the request to be sent "
                                     "again; it was not sent again.")
                          .arg(status));
            if (overHttp2) {
                const auto streams = h2.streams().mid(streamsBefore);
                // Over HTTP/2 exactly one stream is opened, carrying the full body; no second
                // stream follows the redirect.
                ASSERT_EQ(streams.size(), 1) << "one stream, the first";
                EXPECT_EQ(streams[0].body, "grant_type=authorization_code");
            } else {
                // Over HTTP/1.1 exactly one request reaches the server.
                EXPECT_EQ(server.requests().size(), requestsBefore + 1);
            }
        }
    }
    // No case reached /form on the HTTP/1.1 server.
    EXPECT_TRUE(server.requests("/form").isEmpty());
}

TEST_F(HttpClientTest, ACompressedAnswerFailsAtOnceAndKeepsTheOldFile)
{
    // A short JSON body compressed with gzip, then cut to half its bytes so the stream ends before
    // its end marker.
    const QByteArray whole = testsupport::gzip(R"({"photo":"0123456789abcdef0123456789abcdef","name":"kept"})");
    const QByteArray cut = whole.left(whole.size() / 2);
    // bomb is small on the wire but unpacks to 128 MiB.
    const QByteArray bomb = testsupport::gzip(QByteArray(128 * 1024 * 1024, '\0'));
    // http1 builds a whole HTTP/1.1 answer with gzip encoding and a Content-Length equal to the
    // compressed size, so the length itself is correct.
    const auto http1 = [](const QByteArray& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n"
               "Content-Length: "
               + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // A server of its own for each request: it answers once and keeps the
    // connection open, as a server does that has more to say.
    std::deque<sandbox::StallingServer> servers;
    // Each call starts a new server, since each one answers only once.
    const auto serving = [&](const QByteArray& body) {
        sandbox::StallingServer& server = servers.emplace_back(http1(body));
        EXPECT_TRUE(server.start());
        return server.baseUrl().toString() + "/file";
    };
    sandbox::Http2Server h2;
    // The HTTP/2 route sends the cut stream under a gzip content-encoding header.
    h2.route("/file", {200, {{"content-encoding", "gzip"}}, cut});
    ASSERT_TRUE(h2.start());

    const QString target = dir.filePath("Documents/photo.jpg");
    Request request;
    request.url = at("/file");
    fileBody = "kept";
    ASSERT_FALSE(fetch(request, target).error.has_value());

    struct Case {
        const char* what;
        std::function<QString()> address;
    };
    const Case cases[] = {
        {"a gzip stream cut in half, with a matching length", [&] { return serving(cut); }},
        {"the same over HTTP/2", [&] { return h2.baseUrl().toString() + "/file"; }},
        {"128 MiB of zeros in 128 KiB of gzip", [&] { return serving(bomb); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request.maxBodySize = 512 * 1024 * 1024; // the size limit is not what stops it
        request.noProgressTimeout = 5s;          // a failure that waits for the timer says so
        request.url = c.address();
        const auto data = send(request);
        ASSERT_TRUE(data.error.has_value());
        EXPECT_EQ(data.error->kind(), HttpError::Kind::Transport) << data.error->localizedDescription().toStdString();
        // The answer is refused from its headers, with the same message for all three bodies.
        EXPECT_EQ(data.error->localizedDescription(), "The server sent its answer compressed, which was not asked for.");
        EXPECT_TRUE(data.body.isEmpty());

        // The address is built again, so over HTTP/1.1 a fresh server serves the download.
        request.url = c.address();
        const auto download = fetch(request, target);
        ASSERT_TRUE(download.error.has_value());
        EXPECT_EQ(download.error->kind(), HttpError::Kind::Transport);
        EXPECT_EQ(readFile(target), "kept");
    }
    ASSERT_FALSE(h2.streams().isEmpty());
    // The first HTTP/2 stream carried accept-encoding identity, so compression was never asked
    // for.
    EXPECT_TRUE(h2.streams().first().headers.contains({"accept-encoding", "identity"}));
}

TEST_F(HttpClientTest, AnAnswerOfExactlyTheLimitIsWhole)
{
    fileBody = QByteArray(1000, 'z');
    Request request;
    request.url = at("/file");
    // The limit is inclusive: a body of exactly 1000 bytes passes, both as data and as a download,
    // unlike the 1001-byte case above.
    request.maxBodySize = 1000;
    const auto data = send(request);
    EXPECT_FALSE(data.error.has_value());
    EXPECT_EQ(data.body, fileBody);

    const QString target = dir.filePath("exact.bin");
    EXPECT_FALSE(fetch(request, target).error.has_value());
    EXPECT_EQ(readFile(target), fileBody);
}

} // namespace

// Server chains against the one extra CA, each judged as `curl --cacert
// <extra CA>` judges it. The system's security level refuses SHA-1
// signatures and RSA keys under 2048 bits.
TEST_F(HttpClientTest, TheExtraCaVouchesForItsOwnChainsOnly)
{
    using sandbox::CertificateOrder;
    using sandbox::IssuedCertificate;
    // issue takes the order by value, so each call works on its own copy and the orders below can
    // be varied freely.
    const auto issue = [](CertificateOrder order, const IssuedCertificate* issuer) {
        return sandbox::issueCertificate(order, issuer);
    };
    CertificateOrder caOrder;
    caOrder.commonName = "Extra CA";
    caOrder.isCa = true;
    // The CA order carries no server names; the self-signed case takes the default names back from
    // a fresh CertificateOrder.
    caOrder.altNames.clear();
    const IssuedCertificate ca = issue(caOrder, nullptr);
    // The same order gives the same common name but a newly generated key, so a matching name
    // alone must not be trusted.
    const IssuedCertificate impostor = issue(caOrder, nullptr); // same name, another key
    CertificateOrder weakOrder = caOrder;
    // A 1024-bit RSA key, under the 2048 bits the security level requires.
    weakOrder.rsaBits = 1024;
    const IssuedCertificate weakCa = issue(weakOrder, nullptr);
    CertificateOrder selfServing = caOrder; // `openssl req -x509` with the server's names
    selfServing.altNames = CertificateOrder{}.altNames;
    const IssuedCertificate selfSigned = issue(selfServing, nullptr);
    CertificateOrder elsewhere;
    elsewhere.altNames = "DNS:elsewhere.example";
    CertificateOrder expired;
    // A validity window that has already ended.
    expired.notBefore = "20200101000000Z";
    expired.notAfter = "20210101000000Z";
    CertificateOrder sha1;
    sha1.digest = "SHA1";

    struct Case {
        const char* what;
        IssuedCertificate trusted;           // the extra CA
        IssuedCertificate server;            // the server's own certificate
        QList<QSslCertificate> sentAlong;    // the rest of the chain it sends
        bool accepted;
    };
    // issued uses the default order signed by ca and serves the first two cases.
    const IssuedCertificate issued = issue(CertificateOrder{}, &ca);
    CertificateOrder intermediateOrder = caOrder;
    intermediateOrder.commonName = "Intermediate CA";
    // intermediate is signed by ca, so it is not self-signed and, trusted on its own, must not
    // anchor a chain.
    const IssuedCertificate intermediate = issue(intermediateOrder, &ca);
    const Case cases[] = {
        {"a server the extra CA certified", ca, issued, {}, true},
        {"the same, sending the CA along", ca, issued, {ca.certificate}, true},
        {"a server whose self-signed certificate is the extra CA", selfSigned, selfSigned, {}, true},
        {"another host's certificate", ca, issue(elsewhere, &ca), {}, false},
        {"an expired certificate", ca, issue(expired, &ca), {}, false},
        {"a SHA-1 signature", ca, issue(sha1, &ca), {}, false},
        {"an extra CA with an RSA-1024 key", weakCa, issue(CertificateOrder{}, &weakCa), {}, false},
        {"an impostor CA of the same name", ca, issue(CertificateOrder{}, &impostor), {impostor.certificate}, false},
        // Stricter than curl, which takes a partial chain: the extra CA is an anchor of its own.
        {"an extra CA that is not self-signed", intermediate, issue(CertificateOrder{}, &intermediate), {}, false},
    };
    // A deque keeps each server alive and in place through the loop.
    std::deque<sandbox::ChainServer> servers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its CA to a file named after the case's index, so no case overwrites
        // another's file.
        const QString caPath = dir.filePath(QString::number(servers.size()) + "-ca.pem");
        QFile file(caPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.trusted.certificate.toPem());
        file.close();
        // Each case makes its own CA the extra one before connecting.
        trustedCa.trust(caPath);

        // The server sends its own certificate followed by sentAlong, then one fixed answer with
        // Connection close.
        sandbox::ChainServer& server =
            servers.emplace_back(QList<QSslCertificate>{c.server.certificate} + c.sentAlong, c.server.key,
                                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        ASSERT_TRUE(server.start());
        Request request;
        request.url = server.baseUrl().toString() + "/data";
        const auto answer = send(request);
        if (c.accepted) {
            EXPECT_FALSE(answer.error.has_value()) << answer.error->localizedDescription().toStdString();
            EXPECT_EQ(answer.body, "ok");
        } else {
            ASSERT_TRUE(answer.error.has_value());
            EXPECT_EQ(answer.error->kind(), HttpError::Kind::Transport);
            // A refused chain fails at the handshake, so the server never reads a request.
            EXPECT_EQ(server.requestCount(), 0) << "nothing may pass an unverified connection";
        }
    }
}

TEST_F(HttpClientTest, AServerTheExtraCaDidNotCertifyIsRefused)
{
    const QString otherCa = dir.filePath("other-ca.pem");
    QFile file(otherCa);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // This CA did not sign the sandbox server's certificate, so trusting it alone refuses the
    // request below.
    file.write(sandbox::makeTlsIdentity().caCertificate.toPem());
    file.close();
    trustedCa.trust(otherCa);

    Request request;
    request.url = at("/data");
    const auto refused = send(request);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->kind(), HttpError::Kind::Transport);
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing may pass an unverified connection";

    // Naming the sandbox's CA again lets the next request through on a new connection.
    trustedCa.trust(dir.filePath("ca.pem"));
    const auto accepted = send(request);
    EXPECT_FALSE(accepted.error.has_value()) << accepted.error->localizedDescription().toStdString();
}

// Host names are checked as curl checks them: one of the certificate's DNS
// names must match, a wildcard stands for a whole label only, and the common
// name counts only when there is no DNS name. The names reach the local
// server through a proxy, as no resolver knows them.
TEST_F(HttpClientTest, HostNamesAreCheckedAsCurlChecksThem)
{
    // A fresh CA as the extra CA, to sign leaf certificates with the names each case needs.
    const sandbox::IssuedCertificate ca = trustNewCa();
    sandbox::ConnectProxy proxy;
    ASSERT_TRUE(proxy.start());
    // While viaProxy is in scope the client connects through the CONNECT proxy, so the made-up
    // host names need no resolver.
    testsupport::ScopedApplicationProxy viaProxy(proxy.proxy());

    struct Case {
        const char* what;
        QByteArray commonName;
        QByteArray altNames;
        QString host;
        bool accepted;
    };
    const Case cases[] = {
        {"a DNS name that matches", "srv.nvx.test", "DNS:srv.nvx.test", "srv.nvx.test", true},
        {"the common name beside a DNS name of another host", "srv.nvx.test", "DNS:other.nvx.test", "srv.nvx.test",
         false},
        {"the common name with no DNS name", "srv.nvx.test", "", "srv.nvx.test", true},
        {"a wildcard for the whole left-most label", "wildcard", "DNS:*.nvx.test", "foo.nvx.test", true},
        {"a wildcard for part of a label", "wildcard", "DNS:f*.nvx.test", "foo.nvx.test", false},
    };
    std::deque<sandbox::ChainServer> servers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sandbox::IssuedCertificate leaf = sandbox::issueServerCertificate(c.commonName, c.altNames, ca);
        sandbox::ChainServer& server = servers.emplace_back(
            QList<QSslCertificate>{leaf.certificate}, leaf.key,
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        ASSERT_TRUE(server.start());
        // The proxy forwards to whichever port is set, here the current case's server.
        proxy.setTargetPort(static_cast<quint16>(server.baseUrl().port()));

        Request request;
        // The address names the case's host; the proxy carries the connection to the local server
        // on that port.
        request.url = QStringLiteral("https://%1:%2/data").arg(c.host).arg(server.baseUrl().port());
        const auto answer = send(request);
        if (c.accepted) {
            EXPECT_FALSE(answer.error.has_value()) << answer.error->localizedDescription().toStdString();
            EXPECT_EQ(answer.body, "ok");
        } else {
            ASSERT_TRUE(answer.error.has_value());
            EXPECT_EQ(answer.error->kind(), HttpError::Kind::Transport);
            // A name mismatch has its own message, naming the host asked for.
            EXPECT_EQ(answer.error->localizedDescription(),
                      QStringLiteral("The server's certificate is not valid for %1.").arg(c.host));
            EXPECT_EQ(server.requestCount(), 0) << "nothing may pass a refused connection";
        }
    }
    // The proxy recorded one target per case, so every case made its connection through it.
    EXPECT_EQ(proxy.targets().size(), static_cast<qsizetype>(std::size(cases)));
}

// Over HTTP/2 every request to an origin shares one connection, and Qt tells
// only one of them of its handshake: none may go out over a connection whose
// certificate names another host, neither those waiting for it nor later ones.
TEST_F(HttpClientTest, NoRequestGoesOutOverAConnectionWhoseCertificateNamesAnotherHost)
{
    const sandbox::IssuedCertificate ca = trustNewCa();
    // The leaf names srv.nvx.test only as its common name, beside a DNS name for another host, so
    // by the rules of the previous test it is not valid for srv.nvx.test.
    const sandbox::IssuedCertificate leaf = sandbox::issueServerCertificate("srv.nvx.test", "DNS:other.nvx.test", ca);
    sandbox::Http2Server h2({leaf.certificate}, leaf.key);
    h2.route("/data", {200, {}, "{}"});
    h2.route("/form", {204, {}, {}});
    ASSERT_TRUE(h2.start());
    // This proxy is given the HTTP/2 server's port when it is built.
    sandbox::ConnectProxy proxy(static_cast<quint16>(h2.baseUrl().port()));
    ASSERT_TRUE(proxy.start());
    testsupport::ScopedApplicationProxy viaProxy(proxy.proxy());

    const QString base = QStringLiteral("https://srv.nvx.test:%1").arg(h2.baseUrl().port());
    Request get;
    get.url = base + "/data";
    Request post;
    post.method = Method::Post;
    post.url = base + "/form";
    post.parameters = {{"version", "1.0"}};
    const QString why = QStringLiteral("The server's certificate is not valid for srv.nvx.test.");
    // Round 0 starts three requests at once, so they wait on one new connection; round 1 sends one
    // more after all three have failed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "three at once on a new connection" : "one more afterwards");
        std::vector<std::optional<HttpError>> errors;
        int answered = 0;
        // collect is generic so it accepts both data and download responses.
        const auto collect = [&](const auto& response) {
            errors.push_back(response.error);
            ++answered;
        };
        HttpClient::shared().request(get, collect);
        if (round == 0) {
            HttpClient::shared().request(post, collect);
            HttpClient::shared().download(get, dir.filePath("downloaded"), collect);
        }
        const int expected = round == 0 ? 3 : 1;
        ASSERT_TRUE(testsupport::waitUntil([&] { return answered == expected; }));
        for (const auto& error : errors) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->localizedDescription(), why);
        }
    }
    // The HTTP/2 server saw no stream in either round.
    EXPECT_TRUE(h2.streams().isEmpty()) << "nothing may pass a refused connection";
    // The failed download left no file behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("downloaded")));
}
