/*
 * Serves one HTTP redirect on the loopback interface through Qt's event loop. listen opens a
 * QTcpServer, and accept connects each new socket's readyRead to read. read gathers bytes until
 * the blank line that ends the headers, then answers; for the expected GET it also stops the
 * server and calls onRedirect. The server owns its sockets, and close hands the server to
 * deleteLater because close can run inside a slot that the server's own signals led to. delivered_
 * stops a second matching request from being reported during the same listen.
 */
#include "platform/oidc/LoopbackListener.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace platform::oidc {
namespace {

// A request line and headers larger than this are not a browser's redirect.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;
// Names the socket's dynamic property that holds its partial request between readyRead calls.
const char kPropertyBuffer[] = "nvxRequest";

void answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& html)
{
    // Content-Length and "Connection: close" let the browser end the exchange; disconnectFromHost
    // waits until the written bytes are sent before closing.
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(html.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + html);
    socket->disconnectFromHost();
}

} // namespace

LoopbackListener::LoopbackListener() = default;

LoopbackListener::~LoopbackListener() { close(); }

bool LoopbackListener::listen(quint16 port, const QString& path)
{
    // Closing first makes a repeated listen replace the previous server instead of leaving it
    // open.
    close();
    server_ = std::make_unique<QTcpServer>();
    path_ = path.isEmpty() ? QStringLiteral("/") : path;
    delivered_ = false;
    // Binds to the IPv4 loopback only. On failure server_ is reset, so port() returns 0 and
    // isListening() returns false.
    if (!server_->listen(QHostAddress::LocalHost, port)) {
        server_.reset();
        return false;
    }
    // Using this as the context ends the connection when the listener is destroyed.
    QObject::connect(server_.get(), &QTcpServer::newConnection, this, [this] { accept(); });
    return true;
}

quint16 LoopbackListener::port() const { return server_ ? server_->serverPort() : 0; }

bool LoopbackListener::isListening() const { return server_ && server_->isListening(); }

void LoopbackListener::close()
{
    if (!server_) return;
    // Sockets are children of the server; they go with it.
    server_->close();
    // Releasing the server makes server_ null at once, so port() returns 0, the accept loop ends
    // and later close calls do nothing; deletion waits for the event loop.
    server_.release()->deleteLater();
}

void LoopbackListener::accept()
{
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        // Each socket deletes itself once it disconnects, whichever answer it received.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    }
}

void LoopbackListener::read(QTcpSocket* socket)
{
    // New bytes are appended to what earlier readyRead calls stored, since a request can arrive in
    // pieces.
    QByteArray buffer = socket->property(kPropertyBuffer).toByteArray() + socket->readAll();
    socket->setProperty(kPropertyBuffer, buffer);
    // The size limit is checked before the end of the headers is looked for, so a buffer over 16
    // KiB gets 431 even when it is complete.
    if (buffer.size() > kMaxRequestBytes) {
        answer(socket, "431 Request Header Fields Too Large", {});
        return;
    }
    if (!buffer.contains("\r\n\r\n")) return;
    socket->setProperty(kPropertyBuffer, QByteArray());
    // After a full request, this socket's readyRead no longer reaches read, so any further bytes
    // on it are ignored.
    socket->disconnect(this);

    // "GET /cb?code=x&state=y HTTP/1.1" splits into three parts; any other shape is not a GET.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const bool isGet = requestLine.size() == 3 && requestLine[0] == "GET" && requestLine[2].startsWith("HTTP/1.");
    const QByteArray target = isGet ? requestLine[1] : QByteArray();
    // The full address is rebuilt with the port actually listened on, so the caller gets the same
    // redirect address that was sent.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port()) + QString::fromLatin1(target),
                   QUrl::StrictMode);
    // Only the path is compared, exactly, so "/cb/" does not match "/cb". A browser's extra
    // request, such as one for an icon, gets 404 while listening goes on.
    if (!isGet || !target.startsWith('/') || !url.isValid() || url.path() != path_ || delivered_) {
        answer(socket, "404 Not Found", "<!doctype html><title>Not found</title>");
        return;
    }
    delivered_ = true;
    answer(socket, "200 OK",
           QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>Sign-in</title>"
                          "<p>The sign-in has reached the app. You can close this window.</p>")
               .toUtf8());
    // The answer is flushed from the socket's own buffer; the server can stop now.
    socket->setParent(nullptr);
    // The socket was detached from the server just above, so deleting the server does not take it
    // along; it still deletes itself on disconnect.
    close();
    // The receiver may delete this listener; keep the callback alive while it runs.
    const auto callback = onRedirect;
    if (callback) callback(url);
}

} // namespace platform::oidc
