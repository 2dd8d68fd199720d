#pragma once
// An HTTP proxy on a loopback port that takes every CONNECT, whatever host it
// names, to one port on 127.0.0.1 (the one set when the tunnel opens): with it as the application's proxy, a
// request to https://any.name.test:<port> reaches a local server while the
// client still checks the certificate against "any.name.test". For tests of
// host name checks, where no resolver knows the names. Plain sockets on
// threads of its own; stops with the object.
#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace sandbox {

class ConnectProxy {
public:
    explicit ConnectProxy(quint16 targetPort = 0) : targetPort_(targetPort) {}
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // Listens on 127.0.0.1. False when it cannot.
    bool start();
    void setTargetPort(quint16 port) { targetPort_ = port; }
    // The proxy, for QNetworkProxy::setApplicationProxy().
    QNetworkProxy proxy() const;
    // The CONNECT targets asked for so far ("host:port"). Any thread.
    QList<QByteArray> targets() const;

private:
    void serve();
    void tunnel(int client);

    std::atomic<quint16> targetPort_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    QList<QByteArray> targets_;
    std::thread thread_;
    std::vector<std::thread> tunnels_;
};

} // namespace sandbox
