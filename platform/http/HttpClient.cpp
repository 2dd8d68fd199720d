/*
 * Runs HTTP requests and downloads on the application thread and hands each result to a completion
 * on the main queue. Each call wraps its request in a shared Pending that the start path, the
 * reply's signal handlers and the delivery task all hold. start builds and checks the address,
 * opens a download's save file, sends, and wires receive and complete to the reply. Arriving bytes
 * are counted against the body limit, then kept in memory or written to the save file. complete
 * ranks the possible errors, commits or discards the file and calls deliver, which posts the
 * completion and lowers the in-flight count each Pending raised.
 */
#include "platform/http/HttpClient.h"
#include "platform/http/NetworkManager.h"
#include "platform/http/TlsTrust.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <limits>

namespace platform::http {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("platform::http::HttpClient", text); }

bool isAbsoluteHttp(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http") && !url.host().isEmpty();
}

// Header names are compared without regard to case, so a caller's "content-type" stops the default
// one from being added.
bool hasHeader(const Headers& headers, const QByteArray& name)
{
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// What Qt may hold of an answer before we take it; the body then streams
// through this much memory at a time.
constexpr qint64 readBufferSize = 64 * 1024;

// Whole mebibytes are shown in MiB and anything else in bytes: 10485760 gives "10 MiB", and
// 1500000 gives "1500000 bytes".
QString sizeText(qint64 bytes)
{
    constexpr qint64 mib = 1024 * 1024;
    if (bytes >= mib && bytes % mib == 0) return tr("%1 MiB").arg(bytes / mib);
    return tr("%1 bytes").arg(bytes);
}

// Uses at most six significant digits: 1500 ms gives "1.5", and 30000 ms gives "30".
QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(static_cast<double>(duration.count()) / 1000.0, 'g', 6);
}

} // namespace

// Holds one transfer's state for its whole life. The start path, the reply's lambdas and the
// delivery task each keep a shared_ptr to it, so it outlives the reply. The constructor raises the
// client's in-flight count, and deliver lowers it.
struct HttpClient::Pending {
    Pending(const Request& r, std::shared_ptr<std::atomic<int>> counter)
        : request(r), context(r.context), hasContext(r.context != nullptr), inFlight(std::move(counter))
    {
        ++*inFlight;
    }

    Request request;
    QUrl url; // the address sent, query included
    QPointer<QObject> context;
    // Records whether a context was given, so a QPointer that later reads null means the caller
    // was destroyed, not that none was set.
    bool hasContext;
    DataCompletion dataCompletion;
    DownloadCompletion downloadCompletion;
    QString destination;
    // Null for data requests, and for downloads once complete has finished with it.
    std::unique_ptr<QSaveFile> file;
    QByteArray body;   // a data answer's body, as it arrives
    qint64 received = 0;
    // Why we ended the transfer before its end, if we did.
    enum class Stop { No, TooLarge, WriteFailed } stopped = Stop::No;
    std::shared_ptr<std::atomic<int>> inFlight; // the client's pending count

    bool isDownload() const { return static_cast<bool>(downloadCompletion); }
    bool callerGone() const { return hasContext && !context; }
};

// A function-local static, built on first use.
HttpClient& HttpClient::shared()
{
    static HttpClient client;
    return client;
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient()
{
    weakSelf_.invalidate();
    delete manager_.data();
}

QNetworkAccessManager& HttpClient::manager()
{
    // Created on first use. start sends requests from the application thread whenever an
    // application exists, so that is where the manager is then made.
    if (!manager_) manager_ = createNetworkManager();
    return *manager_;
}

// The characters '/' and '?' are left as they are too. A space becomes %20, and "é" becomes %C3%A9
// from its UTF-8 bytes.
QByteArray HttpClient::percentEncode(const QString& text)
{
    // toPercentEncoding keeps letters, digits and "-._~" and writes upper-case hex.
    return text.toUtf8().toPercentEncoding(QByteArrayLiteral("/?"));
}

// Pairs keep their order, and a pair without a value is left out: ("q","a b"), ("x", none),
// ("n","1") give "q=a%20b&n=1". The result is empty when no pair remains.
QByteArray HttpClient::encodeParameters(const Parameters& parameters)
{
    QByteArray out;
    for (const auto& [name, value] : parameters) {
        if (!value) continue;
        if (!out.isEmpty()) out += '&';
        out += percentEncode(name) + '=' + percentEncode(*value);
    }
    return out;
}

QUrl HttpClient::addressWithQuery(const QString& url, const Parameters& parameters)
{
    QUrl address(url, QUrl::TolerantMode);
    if (!isAbsoluteHttp(address)) return QUrl();
    const QByteArray query = encodeParameters(parameters);
    if (query.isEmpty()) return address;
    QString joined = address.hasQuery() ? address.query(QUrl::FullyEncoded) + QLatin1Char('&') : QString();
    joined += QString::fromLatin1(query);
    address.setQuery(joined, QUrl::StrictMode);
    return address;
}

bool HttpClient::setExtraTrustedCaFile(const QString& path) { return tls::setExtraCaFile(path); }

HttpError HttpClient::decodingError(const std::exception& e)
{
    return HttpError(HttpError::Kind::Decoding,
                     tr("The answer could not be read: %1").arg(QString::fromUtf8(e.what())));
}

void HttpClient::request(const Request& request, DataCompletion completion)
{
    auto pending = std::make_shared<Pending>(request, inFlight_);
    pending->dataCompletion = std::move(completion);
    start(std::move(pending));
}

void HttpClient::download(const Request& request, const QString& destinationPath, DownloadCompletion completion)
{
    auto pending = std::make_shared<Pending>(request, inFlight_);
    pending->destination = destinationPath;
    pending->downloadCompletion = std::move(completion);
    start(std::move(pending));
}

void HttpClient::start(std::shared_ptr<Pending> pending)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A call from another thread re-posts itself to the main queue, so the manager, every reply
    // and its handlers live on the application thread. Without an application, the call runs where
    // it is.
    if (app && QThread::currentThread() != app->thread()) {
        dispatch::DispatchQueue::main().async([this, pending] { start(pending); });
        return;
    }

    const Request& request = pending->request;
    // GET carries the parameters in the query; other methods send them as the body, as send does
    // below.
    pending->url = request.method == Method::Get ? addressWithQuery(request.url, request.parameters)
                                                 : QUrl(request.url, QUrl::TolerantMode);
    if (!isAbsoluteHttp(pending->url)) {
        deliver(pending, std::nullopt, {},
                HttpError(HttpError::Kind::InvalidAddress, tr("The address is not a valid web address.")));
        return;
    }
    // The save file is opened before anything is sent, so an unwritable destination fails without
    // any network traffic.
    if (pending->isDownload() && !openDownloadFile(*pending)) {
        deliver(pending, std::nullopt, {}, fileError(pending->destination, std::nullopt));
        return;
    }

    QNetworkReply* reply = send(*pending);
    receive(pending, reply);
    // The reply is the connection's context, so the handler goes away with the reply. The handler
    // captures pending, which keeps the Pending alive until then.
    QObject::connect(reply, &QNetworkReply::finished, reply, [pending, reply] { complete(pending, reply); });
}

HttpError HttpClient::fileError(const QString& path, std::optional<int> status)
{
    return HttpError(HttpError::Kind::File,
                     tr("The download cannot be written to %1.").arg(QFileInfo(path).absoluteFilePath()), status);
}

bool HttpClient::openDownloadFile(Pending& pending)
{
    const QFileInfo target(pending.destination);
    pending.file = std::make_unique<QSaveFile>(target.absoluteFilePath());
    // QSaveFile writes to a temporary file that commit renames over the target. With the
    // direct-write fallback off, a folder where no temporary file can be made makes open fail,
    // rather than writing straight into the target.
    pending.file->setDirectWriteFallback(false);
    if (QDir().mkpath(target.absolutePath()) && pending.file->open(QIODevice::WriteOnly)) return true;
    // Left null so that nothing later touches a save file that never opened.
    pending.file.reset();
    return false;
}

QNetworkReply* HttpClient::send(const Pending& pending)
{
    const Request& request = pending.request;
    // Qt takes the time-out as an int and treats 0 as no time-out, so the value is clamped from 1
    // ms up to INT_MAX ms. A zero or negative value becomes 1 ms instead of turning the timer off.
    QNetworkRequest networkRequest(pending.url);
    // Qt's transfer time-out is a no-progress timer that runs from the first
    // connection attempt, so it covers connecting and the TLS handshake too.
    networkRequest.setTransferTimeout(static_cast<int>(
        std::clamp<qint64>(request.noProgressTimeout.count(), 1, std::numeric_limits<int>::max())));
    // Redirects are followed within the same origin only: the Authorization
    // header travels with a followed redirect and must not reach another host.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // setRawHeader replaces an earlier header of the same name, so when a name appears twice in
    // headers, the last value is sent.
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);

    // The default Content-Type matches the form encoding that encodeParameters gives the POST
    // body.
    if (request.method == Method::Post && !hasHeader(request.headers, QByteArrayLiteral("Content-Type")))
        networkRequest.setRawHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    return request.method == Method::Get
               ? sendGet(manager(), networkRequest)
               : sendPostOnce(manager(), networkRequest, encodeParameters(request.parameters));
}

void HttpClient::receive(const std::shared_ptr<Pending>& pending, QNetworkReply* reply)
{
    // Limits what Qt holds unread to 64 KiB, so a large body moves through takeArrived in pieces
    // rather than gathering in Qt's buffer.
    reply->setReadBufferSize(readBufferSize);
    // An announced length over the limit ends the request before its body comes.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [pending, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Skipped once stopped, or when no length was announced. A length exactly equal to
        // maxBodySize is allowed.
        if (pending->stopped != Pending::Stop::No || !length.isValid()) return;
        if (length.toLongLong() > pending->request.maxBodySize) {
            pending->stopped = Pending::Stop::TooLarge;
            reply->abort();
        }
    });
    // This counts the bytes that actually arrive, which catches answers with no announced length
    // or a wrong one. stopped is set before abort, so replyError reports the real cause rather
    // than a cancellation.
    QObject::connect(reply, &QIODevice::readyRead, reply, [pending, reply] {
        if (pending->stopped != Pending::Stop::No) return;
        takeArrived(*pending, *reply);
        if (pending->stopped != Pending::Stop::No) reply->abort();
    });
}

void HttpClient::takeArrived(Pending& pending, QNetworkReply& reply)
{
    const QByteArray chunk = reply.readAll();
    pending.received += chunk.size();
    // received counts every byte, so the limit applies to the total. With a limit of 100 and 90
    // bytes received, a 20-byte chunk makes 110 and sets TooLarge, and that chunk is neither kept
    // nor written.
    if (pending.received > pending.request.maxBodySize) {
        pending.stopped = Pending::Stop::TooLarge;
    } else if (!pending.isDownload()) {
        pending.body += chunk;
    } else if (pending.file->write(chunk) != chunk.size()) {
        pending.stopped = Pending::Stop::WriteFailed;
    }
}

std::optional<HttpError> HttpClient::replyError(const Pending& pending, QNetworkReply& reply,
                                                std::optional<int> status)
{
    const QNetworkReply::NetworkError networkError = reply.error();
    const bool transportFailed = networkError != QNetworkReply::NoError && !isHttpAnswer(reply);
    // Our own abort also reports OperationCanceledError, so the stop reasons set during receiving
    // are checked first, or they would read as a time-out.
    if (pending.stopped == Pending::Stop::WriteFailed) return fileError(pending.destination, status);
    if (pending.stopped == Pending::Stop::TooLarge)
        return HttpError(HttpError::Kind::TooLarge,
                         tr("The answer is larger than the limit of %1.").arg(sizeText(pending.request.maxBodySize)),
                         status);
    // Refused by the guards every request goes out with (NetworkManager.h).
    if (const QString why = refusal(reply); !why.isEmpty()) return HttpError(HttpError::Kind::Transport, why, status);
    // Only Qt's transfer time-out cancels a request that we did not stop.
    if (networkError == QNetworkReply::OperationCanceledError || networkError == QNetworkReply::TimeoutError)
        return HttpError(HttpError::Kind::TimedOut,
                         tr("The request timed out: nothing arrived for %1 seconds.").arg(secondsText(pending.request.noProgressTimeout)),
                         status);
    if (transportFailed)
        return HttpError(HttpError::Kind::Transport,
                         tr("The request could not be completed: %1").arg(reply.errorString()), status);
    if (!status) return HttpError(HttpError::Kind::Transport, tr("The server sent no HTTP answer."));
    // With validateStatus off, any status, a 500 included, counts as success. With it on, only 200
    // to 299 pass.
    if (pending.request.validateStatus && (*status < 200 || *status > 299))
        return HttpError(HttpError::Kind::UnacceptableStatus,
                         tr("The server answered with the unacceptable status code %1.").arg(*status), status);
    return std::nullopt;
}

void HttpClient::complete(const std::shared_ptr<Pending>& pending, QNetworkReply* reply)
{
    // Deleted later because this runs inside the reply's own finished signal.
    reply->deleteLater();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> status = statusAttribute.isValid() ? std::optional<int>(statusAttribute.toInt())
                                                                : std::nullopt;
    // What arrived with the end of the answer (an error page's body included);
    // an aborted reply (a time-out, a refusal) is closed and holds nothing.
    if (pending->stopped == Pending::Stop::No && reply->isOpen()) takeArrived(*pending, *reply);
    // Any remaining bytes were taken just above unless the transfer had stopped, so the size check
    // sees the final count.
    std::optional<HttpError> error = replyError(*pending, *reply, status);

    if (pending->isDownload()) {
        // commit moves the temporary file over the destination only when nothing failed. On any
        // error, cancelWriting discards it, and a previous file at the destination stays as it
        // was.
        if (!error && !pending->file->commit()) error = fileError(pending->destination, status);
        if (error) pending->file->cancelWriting();
        pending->file.reset();
    }
    // A refused status still comes with its whole body; a cut-off one is dropped.
    const bool whole = !error || error->kind() == HttpError::Kind::UnacceptableStatus;
    // A download's body is always empty here, since takeArrived writes a download's bytes to the
    // file instead.
    QByteArray body = whole ? std::move(pending->body) : QByteArray();
    pending->body.clear();
    deliver(pending, status, std::move(body), std::move(error));
}

void HttpClient::deliver(const std::shared_ptr<Pending>& pending, std::optional<int> status, QByteArray body,
                         std::optional<HttpError> error)
{
    // Every answer, failures included, reaches the caller as a later main-queue task.
    dispatch::DispatchQueue::main().async([pending, status, body = std::move(body), error]() {
        // Counted down once the completion has returned, or was dropped.
        const auto answered = qScopeGuard([&pending] { --*pending->inFlight; });
        // When the caller's context is gone, the completion is skipped, but the guard still lowers
        // the in-flight count.
        if (pending->callerGone()) return;
        if (pending->isDownload()) {
            DownloadResponse r;
            r.url = pending->url;
            r.statusCode = status;
            r.error = error;
            // filePath is set only on success, when commit has already put the file in place.
            if (!error) r.filePath = pending->destination;
            pending->downloadCompletion(r);
        } else {
            DataResponse r;
            r.url = pending->url;
            r.statusCode = status;
            // The body holds the whole answer on success and for an unacceptable status. It is
            // empty for any other error.
            r.body = body;
            r.error = error;
            pending->dataCompletion(r);
        }
    });
}

} // namespace platform::http
