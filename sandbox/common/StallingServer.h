#pragma once
// A misbehaving server on a loopback port, for tests of clients that must not
// wait for ever. Two behaviours:
//  - silent: accepts the TCP connection and never says a word, so a TLS
//    client waits for a handshake that never comes;
//  - scripted: completes TLS with the sandbox certificate (SandboxTls.h),
//    waits for the request's headers, writes the given bytes (a status line,
//    headers and perhaps part of a body), then stays silent with the
//    connection open, or hangs up when asked to.
// Lives on the thread that made it (the main thread in tests); connections
// close with the server.
#include <QByteArray>
#include <QUrl>
#include <memory>

namespace sandbox {

class StallingServer {
public:
    // Silent: nothing is ever sent.
    StallingServer();
    enum class Then { StaySilent, HangUp };
    // Scripted: `answerStart` goes out once a request's headers arrived.
    explicit StallingServer(QByteArray answerStart, Then then = Then::StaySilent);
    ~StallingServer();
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    // Listens on 127.0.0.1. False when it cannot.
    bool start();
    // "https://127.0.0.1:<port>", no trailing slash.
    QUrl baseUrl() const;
    // Connections accepted so far.
    int connectionCount() const;
    // Requests whose headers arrived (and got the scripted bytes) so far.
    int requestCount() const;

private:
    class Listener;
    std::unique_ptr<Listener> listener_;
};

} // namespace sandbox
