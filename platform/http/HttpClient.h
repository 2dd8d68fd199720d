#pragma once
// The app's HTTP client, on QNetworkAccessManager: GET and POST with query or
// form parameters, headers, optional 200-299 validation, answers as raw bytes
// or as records decoded by the caller's decoder, and downloads into a file.
// Main thread: requests are started there (a call from another thread hops to
// it) and every completion is delivered there through the main queue, never
// from inside the call that started the request. No retry, and a POST goes
// out at most once (no transport-level resend either). A request that
// makes no progress for a while (60 s unless the request says otherwise:
// connecting, the TLS handshake, waiting for the answer or its body) ends
// with a time-out, and an answer's body has a size limit, checked against
// the announced length and against the bytes as they arrive, so memory and
// disk use stay bounded. Bodies are asked for uncompressed; a compressed one
// fails the request as soon as its headers arrive, whatever its status.
// Redirects are followed only within the same scheme, host and port (headers
// travel with them), except a 307 or 308 answer to a POST, which would send
// the body again: that is a failure at once, over HTTP/1.1 and HTTP/2. TLS is
// always verified, the host name as curl checks it; the only extra trust is
// one CA certificate named by setExtraTrustedCaFile() or $NVXMID_EXTRA_CA
// (the sandbox's).
// Errors describe what failed in words; they never hold a header, a body or a
// credential.
#include "platform/foundation/WeakSelf.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QNetworkReply;

namespace platform::http {

enum class Method { Get, Post };

// Parameter names in ascending order; an absent value leaves its pair out.
using Parameters = std::map<QString, std::optional<QString>>;
// Header names and values, sent in this order.
using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Request {
    Method method = Method::Get;
    // The absolute address, used as given (callers join base and path).
    QString url;
    // GET: appended to the query. POST: the form body.
    Parameters parameters;
    Headers headers;
    // Accept only status codes 200-299; any other status is a failure.
    bool validateStatus = true;
    // When set, the completion is dropped if this object is destroyed before
    // the answer arrives (a screen passes itself, as with a connect context).
    QObject* context = nullptr;
    // The request ends with a TimedOut error once this long passes with no
    // byte sent or received, from the first connection attempt on.
    std::chrono::milliseconds noProgressTimeout = std::chrono::seconds(60);
    // The most bytes the answer's body may hold (bodies come uncompressed);
    // a longer one ends the request with a TooLarge error.
    // Enough for any JSON answer; a download of a photo asks for more.
    qint64 maxBodySize = 4 * 1024 * 1024;
};

class HttpError {
public:
    enum class Kind {
        InvalidAddress,     // the address does not parse as http(s)
        Transport,          // no complete answer: connection, TLS, aborted transfer
        TimedOut,           // no progress for the request's time-out
        TooLarge,           // the body is longer than the request's limit
        UnacceptableStatus, // a status outside 200-299 where validation was asked
        Decoding,           // the answer's body did not decode
        File,               // a download could not be written
    };

    HttpError(Kind kind, QString description, std::optional<int> statusCode = std::nullopt)
        : kind_(kind), description_(std::move(description)), statusCode_(statusCode) {}

    Kind kind() const { return kind_; }
    std::optional<int> statusCode() const { return statusCode_; }
    // A readable, translated sentence saying what failed.
    QString localizedDescription() const { return description_; }

private:
    Kind kind_;
    QString description_;
    std::optional<int> statusCode_;
};

// What every completion receives about the exchange itself.
struct ResponseInfo {
    QUrl url;                      // the address requested, query included
    std::optional<int> statusCode; // absent when no HTTP answer arrived
};

struct DataResponse : ResponseInfo {
    QByteArray body; // empty when the answer had none
    std::optional<HttpError> error;
};

template <typename T>
struct DecodedResponse : ResponseInfo {
    std::optional<T> value; // set exactly when error is not
    std::optional<HttpError> error;
};

struct DownloadResponse : ResponseInfo {
    QString filePath; // the destination, written only on success
    std::optional<HttpError> error;
};

class HttpClient {
public:
    // The process's client.
    static HttpClient& shared();

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    using DataCompletion = std::function<void(const DataResponse&)>;
    using DownloadCompletion = std::function<void(const DownloadResponse&)>;

    // Sends the request; the completion gets the raw body.
    void request(const Request& request, DataCompletion completion);
    // Sends the request and decodes a successful body with `decode`, which
    // throws (any std::exception, its what() a readable text) when the body
    // does not decode.
    template <typename T>
    void requestDecodable(const Request& request, std::function<T(const QByteArray&)> decode,
                          std::function<void(const DecodedResponse<T>&)> completion)
    {
        this->request(request, [decode = std::move(decode), completion = std::move(completion)](const DataResponse& r) {
            DecodedResponse<T> out;
            out.url = r.url;
            out.statusCode = r.statusCode;
            if (r.error) {
                out.error = r.error;
            } else {
                try {
                    out.value.emplace(decode(r.body));
                } catch (const std::exception& e) {
                    out.error = decodingError(e);
                }
            }
            completion(out);
        });
    }

    // Downloads the answer's body into `destinationPath`, creating missing
    // folders and replacing an existing file only when the transfer completes
    // within the size limit (a failed transfer leaves the previous file as it
    // was). The body streams into a temporary file beside the destination.
    void download(const Request& request, const QString& destinationPath, DownloadCompletion completion);

    // Requests of this client not yet answered: each counts from its call
    // until its completion has returned (or was dropped with its context), so
    // a completion that sends the next request keeps the count above zero.
    // Zero means idle. Any thread.
    int pendingCount() const { return *inFlight_; }

    // One UTF-8 text as a query component: letters, digits and "-._~/?"
    // stay, every other byte becomes "%XX" with upper-case hex digits.
    static QByteArray percentEncode(const QString& text);
    // "name=value" pairs joined by "&" in ascending name order, absent values left out.
    static QByteArray encodeParameters(const Parameters& parameters);
    // `url` with the encoded parameters added to its query (after "?", or
    // after "&" when it has a query already); unchanged when no pair remains.
    // An invalid URL when `url` is not an absolute http(s) address.
    static QUrl addressWithQuery(const QString& url, const Parameters& parameters);

    // Trusts the one CA certificate in the PEM file at `path` in addition to
    // the system's; an empty path trusts the system's alone. False (and no
    // extra trust) when the file does not hold exactly one certificate.
    // Every request sent through NetworkManager.h's send functions uses it.
    static bool setExtraTrustedCaFile(const QString& path);

private:
    struct Pending;
    static HttpError decodingError(const std::exception& e);
    // The steps of one request, in order: start() hops to the main thread and
    // checks the address, send() applies TLS trust, headers and time-out,
    // receive() takes the body as it arrives (into memory or the download's
    // file) within the size limit, complete() reads the outcome, deliver()
    // hands it to the caller on the main queue.
    void start(std::shared_ptr<Pending> pending);
    static bool openDownloadFile(Pending& pending);
    QNetworkReply* send(const Pending& pending);
    static void receive(const std::shared_ptr<Pending>& pending, QNetworkReply* reply);
    static void takeArrived(Pending& pending, QNetworkReply& reply);
    static void complete(const std::shared_ptr<Pending>& pending, QNetworkReply* reply);
    static std::optional<HttpError> replyError(const Pending& pending, QNetworkReply& reply, std::optional<int> status);
    static HttpError fileError(const QString& path, std::optional<int> status);
    static void deliver(const std::shared_ptr<Pending>& pending, std::optional<int> status, QByteArray body,
                        std::optional<HttpError> error);
    QNetworkAccessManager& manager();

    QPointer<QNetworkAccessManager> manager_;
    // Shared with every Pending, so that an answer delivered after the
    // client is gone still has its count to update.
    std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
    platform::WeakSelf<HttpClient> weakSelf_{this};
};

} // namespace platform::http
