/*
 * Tunnels CONNECT requests to one loopback port. serve accepts on its own thread and starts one
 * tunnel thread per client. Each tunnel reads the request head and connects to targetPort_ as it
 * stands at that moment. It records the named target under mutex_ and then relays bytes both ways
 * until either side closes or stopping_ is set. The destructor joins the accept thread before the
 * tunnel threads, so tunnels_ has stopped growing when it is walked.
 */
#include "sandbox/common/ConnectProxy.h"
#include "sandbox/common/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sandbox {
namespace {

// send may write only part of the buffer, so it loops until all is sent; MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE.
bool writeAll(int socket, const char* data, ssize_t length)
{
    while (length > 0) {
        const ssize_t written = ::send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (written <= 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

} // namespace

ConnectProxy::~ConnectProxy()
{
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& tunnel : tunnels_) tunnel.join();
    if (listener_ >= 0) ::close(listener_);
}

bool ConnectProxy::start()
{
    listener_ = listenOnLoopback(port_);
    if (listener_ < 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

QNetworkProxy ConnectProxy::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port_);
}

QList<QByteArray> ConnectProxy::targets() const
{
    std::lock_guard lock(mutex_);
    return targets_;
}

void ConnectProxy::serve()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) tunnels_.emplace_back([this, client] { tunnel(client); });
    }
}

void ConnectProxy::tunnel(int client)
{
    QByteArray head;
    char buffer[16384];
    while (!stopping_ && !head.contains("\r\n\r\n")) {
        pollfd waiting{client, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        head.append(buffer, count);
    }
    // Any method other than CONNECT, or a failed connection to the target port, gets no reply at
    // all: the client is simply closed.
    const int server = head.startsWith("CONNECT ") ? connectToLoopback(targetPort_) : -1;
    if (server >= 0) {
        {
            std::lock_guard lock(mutex_);
            // Takes the text between "CONNECT " and the next space; for example, "CONNECT
            // any.name.test:8443 HTTP/1.1" records "any.name.test:8443".
            targets_.append(head.mid(8, head.indexOf(' ', 8) - 8));
        }
        const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
        bool open = writeAll(client, established.constData(), established.size());
        // Anything after the request's head already belongs to the tunnel.
        const QByteArray early = head.mid(head.indexOf("\r\n\r\n") + 4);
        open = open && writeAll(server, early.constData(), early.size());
        while (open && !stopping_) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(ends, 2, 50) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                // POLLHUP and POLLERR also lead to a recv, whose zero or negative result closes
                // the tunnel.
                if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t count = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
                open = count > 0 && writeAll(ends[1 - i].fd, buffer, count);
            }
        }
        ::close(server);
    }
    ::close(client);
}

} // namespace sandbox
