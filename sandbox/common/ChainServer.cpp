/*
 * Serves one fixed answer over TLS. start loads the chain into an OpenSSL context and opens the
 * loopback listener. serve then runs on its own thread and accepts connections one at a time,
 * handing each to answer. answer completes the handshake, reads up to the end of the headers and
 * writes the fixed bytes. stopping_, set by the destructor, ends the accept loop within one 50 ms
 * poll.
 */
#include "sandbox/common/ChainServer.h"
#include "sandbox/common/LoopbackSockets.h"
#include "sandbox/common/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace sandbox {

struct ChainServer::Context {
    openssl::ContextPtr ctx;
};

ChainServer::ChainServer(QList<QSslCertificate> chain, QSslKey key, QByteArray answer)
    : chain_(std::move(chain)), key_(std::move(key)), answer_(std::move(answer)), context_(std::make_unique<Context>())
{
}

ChainServer::~ChainServer()
{
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

bool ChainServer::start()
{
    // Without a certificate there is nothing to present, so start fails before creating a context.
    if (chain_.isEmpty()) return false;
    context_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = context_->ctx.get();
    if (!ctx) return false;
    // Level 0: the server serves any chain; judging it is the client's job.
    SSL_CTX_set_security_level(ctx, 0);
    if (!openssl::useChain(ctx, chain_, key_)) return false;

    listener_ = listenOnLoopback(port_);
    if (listener_ < 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

QUrl ChainServer::baseUrl() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port_)); }

void ChainServer::serve()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms wait lets the loop recheck stopping_ even when no client connects.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // A client that stops talking cannot hold the server for long.
        const timeval limit{2, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        answer(connection);
        ::close(connection);
    }
}

void ChainServer::answer(int connection)
{
    SSL* ssl = SSL_new(context_->ctx.get());
    if (!ssl) return;
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
        QByteArray received;
        char buffer[4096];
        // Reads only until the blank line that ends the headers; a request body is never read, and
        // a client that closes earlier is not counted.
        while (!received.contains("\r\n\r\n")) {
            const int count = SSL_read(ssl, buffer, sizeof buffer);
            if (count <= 0) break;
            received.append(buffer, count);
        }
        if (received.contains("\r\n\r\n")) {
            ++requests_;
            SSL_write(ssl, answer_.constData(), static_cast<int>(answer_.size()));
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // Empties this thread's OpenSSL error queue so errors from one connection do not show up while
    // serving the next.
    ERR_clear_error();
}

} // namespace sandbox
