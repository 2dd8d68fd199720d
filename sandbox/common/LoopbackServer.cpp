/*
 * Answers every request from QHttpServer's missing handler, as no routes are registered with
 * QHttpServer itself. Each request is copied into a RecordedRequest, logged, shown to the
 * observer, and then either parked in held_ or passed to dispatch(). dispatch() tries a queued
 * answer for the path before the method handlers in routes_, and respond() turns the resulting
 * Answer into the reply. Parked requests keep their responder, so their client waits until
 * releaseHeld() runs them through dispatch().
 */
#include "sandbox/common/LoopbackServer.h"

#include "sandbox/common/SandboxTls.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpSocket>

namespace sandbox {
namespace {

// The enum's key name is upper-cased (Get gives GET), so it matches the method keys that route()
// stores upper-cased.
QByteArray methodName(QHttpServerRequest::Method method)
{
    const QMetaEnum e = QMetaEnum::fromType<QHttpServerRequest::Method>();
    return QByteArray(e.valueToKey(static_cast<int>(method))).toUpper();
}

RecordedRequest record(const QHttpServerRequest& request)
{
    RecordedRequest r;
    r.method = methodName(request.method());
    r.url = request.url();
    r.path = r.url.path();
    // FullyEncoded keeps the percent escapes as the client sent them, unlike path above, which is
    // decoded.
    r.rawQuery = r.url.query(QUrl::FullyEncoded).toUtf8();
    r.query = QUrlQuery(r.url);
    r.headers = request.headers();
    r.body = request.body();
    return r;
}

void respond(const Answer& answer, QHttpServerResponder&& responder)
{
    QHttpServerResponse response(answer.contentType, answer.body,
                                 static_cast<QHttpServerResponse::StatusCode>(answer.status));
    // Extra headers are added after the content type given to the constructor, and write()
    // consumes the responder.
    for (const auto& [name, value] : answer.headers) response.addHeader(name, value);
    response.write(std::move(responder));
}

} // namespace

// A request left unanswered, with the connection it came on.
struct LoopbackServer::Held {
    RecordedRequest request;
    QPointer<QTcpSocket> socket; // gone once the client hangs up
    // Holds the request's responder so that releaseHeld() can answer it later.
    QHttpServerResponder responder;
};

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    // This is a linear scan in which the first match wins, so a repeated header yields its first
    // value.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QUrlQuery RecordedRequest::form() const
{
    return QUrlQuery(QString::fromUtf8(body));
}

Answer Answer::json(const QJsonObject& object, int status)
{
    return Answer{status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", {}};
}

Answer Answer::json(const QJsonArray& array, int status)
{
    return Answer{status, QJsonDocument(array).toJson(QJsonDocument::Compact), "application/json", {}};
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<QHttpServer>())
{
    server_->setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        const RecordedRequest recorded = record(request);
        requests_.append(recorded);
        if (observer_) observer_(recorded);
        if (holding_) {
            // The request has still been logged and observed; only its answer changes, to an
            // immediate 503 once maxHeld (32) are waiting.
            if (held_.size() >= static_cast<size_t>(maxHeld)) {
                respond(Answer{503, {}, "text/plain", {}}, std::move(responder));
                return;
            }
            // Taken before the responder is moved into the Held entry.
            QPointer<QTcpSocket> socket = responder.socket();
            held_.push_back(std::unique_ptr<Held>(new Held{recorded, socket, std::move(responder)}));
            return;
        }
        respond(dispatch(recorded), std::move(responder));
    });
}

LoopbackServer::~LoopbackServer() = default;

void LoopbackServer::route(const QByteArray& method, const QString& path, Handler handler)
{
    // A second handler for the same method and path replaces the first.
    routes_[path][method.toUpper()] = std::move(handler);
}

bool LoopbackServer::start()
{
    const TlsIdentity& identity = tlsIdentity();
    server_->sslSetup(identity.serverCertificate, identity.serverKey);
    // Port 0 lets the system pick one; listen() reports 0 when it fails, which start() passes on
    // as false.
    port_ = server_->listen(QHostAddress::LocalHost, 0);
    return port_ != 0;
}

void LoopbackServer::releaseHeld()
{
    // held_ is emptied before anything is answered; entries whose client has gone are not answered
    // and are destroyed with this local deque.
    std::deque<std::unique_ptr<Held>> held;
    held.swap(held_);
    for (auto& h : held)
        if (h->socket && h->socket->state() == QAbstractSocket::ConnectedState)
            respond(dispatch(h->request), std::move(h->responder));
}

QUrl LoopbackServer::baseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port_));
}

void LoopbackServer::answerNext(const QString& path, Answer answer)
{
    queued_[path].push_back(std::move(answer));
}

QList<RecordedRequest> LoopbackServer::requests(const QString& path) const
{
    QList<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == path) out.append(r);
    return out;
}

Answer LoopbackServer::dispatch(const RecordedRequest& request)
{
    // A queued answer applies to any method; an emptied deque stays in the map and is skipped.
    if (auto queued = queued_.find(request.path); queued != queued_.end() && !queued->second.empty()) {
        Answer answer = std::move(queued->second.front());
        queued->second.pop_front();
        return answer;
    }
    const auto route = routes_.find(request.path);
    // An unknown path gets 404; a known path with no handler for this method gets 405.
    if (route == routes_.end()) return Answer{404, {}, "text/plain", {}};
    const auto handler = route->second.find(request.method);
    if (handler == route->second.end()) return Answer{405, {}, "text/plain", {}};
    return handler->second(request);
}

} // namespace sandbox
