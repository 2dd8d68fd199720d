#pragma once
// A TLS server on a loopback port that presents whatever chain it is given,
// weak ones included (SHA-1 signatures, small RSA keys, expired or
// misnamed certificates), so that a test of a client's certificate checks
// sees the client decide, not the server refuse to load its certificate.
// It answers every request with one fixed HTTP answer. Runs OpenSSL on a
// thread of its own, outside Qt's TLS settings; stops with the object.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <atomic>
#include <memory>
#include <thread>

namespace sandbox {

class ChainServer {
public:
    // `chain`: the server's own certificate first, then what it sends along.
    ChainServer(QList<QSslCertificate> chain, QSslKey key, QByteArray answer);
    ~ChainServer();
    ChainServer(const ChainServer&) = delete;
    ChainServer& operator=(const ChainServer&) = delete;

    // Listens on 127.0.0.1. False when it cannot (or OpenSSL refuses the chain).
    bool start();
    // "https://127.0.0.1:<port>", no trailing slash.
    QUrl baseUrl() const;
    // Requests whose headers arrived over a completed handshake.
    int requestCount() const { return requests_; }

private:
    void serve();
    void answer(int connection);

    QList<QSslCertificate> chain_;
    QSslKey key_;
    QByteArray answer_;
    struct Context;
    std::unique_ptr<Context> context_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace sandbox
