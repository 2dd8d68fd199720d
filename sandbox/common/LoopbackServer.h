#pragma once
// A TLS HTTP server on a loopback port chosen at run time, for the sandbox's
// stand-ins of outside services. It presents the process's sandbox
// certificate (SandboxTls.h), routes requests by exact method and path to
// handlers, records every request it receives, and lets a test queue the
// next answer for a path. Lives on the thread that made it (the main thread
// in tests and in the demo); not thread-safe.
//
//   sandbox::LoopbackServer server;
//   server.route("GET", "/hello", [](const sandbox::RecordedRequest& r) {
//       return sandbox::Answer::json(QJsonObject{{"hi", r.query.queryItemValue("name")}});
//   });
//   server.start();                      // false when it cannot listen
//   QUrl base = server.baseUrl();        // https://127.0.0.1:<port>
//   server.answerNext("/hello", {500});  // the next /hello gets a bare 500
//   server.requests();                   // everything received so far
//   server.setHolding(true);             // requests now wait unanswered...
//   server.releaseHeld();                // ...until released (answered as usual)
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class QHttpServer;
class QHttpServerRequest;

namespace sandbox {

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;     // "GET", "POST", ...
    QUrl url;              // as received (path and query)
    QString path;          // decoded path, e.g. "/oauth2/v1/token"
    QByteArray rawQuery;   // the query as sent, percent escapes kept, without "?"
    QUrlQuery query;       // the query, parsed
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // First value of the header `name` (any case); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The form body ("a=1&b=2") parsed; '+' is not read as a space.
    QUrlQuery form() const;
};

// What a handler (or a queued answer) sends back.
struct Answer {
    Answer(int status = 200, QByteArray body = {}, QByteArray contentType = "application/json",
           QList<QPair<QByteArray, QByteArray>> headers = {})
        : status(status), body(std::move(body)), contentType(std::move(contentType)), headers(std::move(headers))
    {
    }

    int status;
    QByteArray body;
    QByteArray contentType;
    QList<QPair<QByteArray, QByteArray>> headers;

    static Answer json(const QJsonObject& object, int status = 200);
    static Answer json(const QJsonArray& array, int status = 200);
};

class LoopbackServer {
public:
    using Handler = std::function<Answer(const RecordedRequest&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Handles `method` requests for exactly `path` (no query). A known path
    // asked with another method gets 405; an unknown path gets 404.
    void route(const QByteArray& method, const QString& path, Handler handler);

    // Listens on 127.0.0.1 with TLS. False when it cannot.
    bool start();
    quint16 port() const { return port_; }
    // "https://127.0.0.1:<port>", no trailing slash.
    QUrl baseUrl() const;

    // The next request for `path` (any method) is answered with `answer`
    // instead of its handler; queued answers are used in order.
    void answerNext(const QString& path, Answer answer);

    // While holding, requests are recorded and left unanswered: their
    // clients see a server that took the request and went silent. At most
    // maxHeld wait at a time; later ones get 503. A held request whose
    // client hangs up is dropped; the rest go with the server.
    static constexpr int maxHeld = 32;
    void setHolding(bool holding) { holding_ = holding; }
    int heldCount() const { return static_cast<int>(held_.size()); }
    // Answers every held request whose client still waits, as it would have
    // been answered when it came (queued answer or handler), in order.
    void releaseHeld();

    // Called with every request as it is recorded, before it is answered or held.
    void setRequestObserver(std::function<void(const RecordedRequest&)> observer) { observer_ = std::move(observer); }

    QList<RecordedRequest> requests() const { return requests_; }
    // The requests received for `path`, in order.
    QList<RecordedRequest> requests(const QString& path) const;
    void clearRequests() { requests_.clear(); }

private:
    Answer dispatch(const RecordedRequest& request);
    struct Held;

    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;
    std::map<QString, std::map<QByteArray, Handler>> routes_;
    std::map<QString, std::deque<Answer>> queued_;
    QList<RecordedRequest> requests_;
    std::function<void(const RecordedRequest&)> observer_;
    bool holding_ = false;
    std::deque<std::unique_ptr<Held>> held_;
};

} // namespace sandbox
