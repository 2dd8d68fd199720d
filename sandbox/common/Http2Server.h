#pragma once
// A TLS server on a loopback port that speaks HTTP/2 only (ALPN "h2"), for
// tests of what a client does over HTTP/2. It records every stream a client
// opens (headers as they came, body, and whether the body reached its end)
// and answers each stream whose request ended with the answer set for its
// path; a path without one gets 404. It presents the sandbox certificate
// (SandboxTls.h) or a chain it is given. nghttp2 over OpenSSL, one thread per
// connection, outside Qt; stops with the object.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sandbox {

class Http2Server {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Answer {
        int status = 200;
        Headers headers; // lower-case names, as HTTP/2 wants them
        QByteArray body;
    };

    // One stream as the server received it.
    struct Stream {
        QByteArray method;
        QByteArray path;
        Headers headers; // the regular ones, pseudo-headers left out
        QByteArray body;
        bool ended = false; // the client ended the request (END_STREAM)
        int connection = 0; // which connection it came on: 1 for the first accepted
    };

    // With the sandbox certificate.
    Http2Server();
    // `chain`: the server's own certificate first, then what it sends along.
    Http2Server(QList<QSslCertificate> chain, QSslKey key);
    ~Http2Server();
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    // Answers requests for exactly `path` (no query) with `answer`. Before start().
    void route(const QByteArray& path, Answer answer) { routes_[path] = std::move(answer); }

    // Listens on 127.0.0.1. False when it cannot.
    bool start();
    // "https://127.0.0.1:<port>", no trailing slash.
    QUrl baseUrl() const;
    // Every stream received so far, in the order they were opened. Any thread.
    QList<Stream> streams() const;
    // TLS connections accepted so far (handshakes completed).
    int connectionCount() const { return connections_; }

private:
    class Connection;
    void serve();
    void record(const Stream& stream, int index);
    int open(Stream stream);
    const Answer* answerFor(const QByteArray& path) const;

    QList<QSslCertificate> chain_;
    QSslKey key_;
    std::map<QByteArray, Answer> routes_;
    struct Context;
    std::unique_ptr<Context> context_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    QList<Stream> streams_;
    std::thread thread_;
    std::vector<std::thread> connectionThreads_;
};

} // namespace sandbox
