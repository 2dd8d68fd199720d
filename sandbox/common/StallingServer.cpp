/*
 * Accepts TLS connections on a loopback port and either never answers or sends a fixed start of a
 * reply once a request's headers have arrived, then stays silent or hangs up. The work happens in
 * Listener::incomingConnection and the readyRead handler it installs, while the public methods
 * only start listening and read its counters.
 */
#include "sandbox/common/StallingServer.h"

#include "sandbox/common/SandboxTls.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <optional>

namespace sandbox {

class StallingServer::Listener : public QTcpServer {
public:
    Listener(std::optional<QByteArray> answerStart, Then then) : answerStart_(std::move(answerStart)), then_(then) {}

    int connections = 0;
    int requests = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Counted before the descriptor is taken, so a socket that fails to set up still counts.
        ++connections;
        // Children of the listener: they close when it goes.
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (!answerStart_) return; // silent: the client's hello stays unanswered

        const TlsIdentity& identity = tlsIdentity();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(identity.serverCertificate);
        config.setPrivateKey(identity.serverKey);
        // No certificate is asked of the client.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(config);
        // Shared by every readyRead call for this socket; it holds the bytes up to the end of the
        // first request's headers.
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, received] {
            if (received->endsWith("\r\n\r\n")) {
                socket->readAll(); // a body, or a later request: ignored
                return;
            }
            *received += socket->readAll();
            if (!received->contains("\r\n\r\n")) return;
            // Trimmed to end at the blank line, so later reads take the branch above and the
            // answer is sent once per connection.
            received->resize(received->indexOf("\r\n\r\n") + 4);
            ++requests;
            socket->write(*answerStart_);
            if (then_ == Then::HangUp) socket->disconnectFromHost(); // after the bytes are out
        });
        // The handshake runs from the event loop, and request bytes reach the readyRead handler
        // above once it completes.
        socket->startServerEncryption();
    }

private:
    std::optional<QByteArray> answerStart_;
    Then then_;
};

StallingServer::StallingServer() : listener_(std::make_unique<Listener>(std::nullopt, Then::StaySilent)) {}

StallingServer::StallingServer(QByteArray answerStart, Then then)
    : listener_(std::make_unique<Listener>(std::move(answerStart), then))
{
}

StallingServer::~StallingServer() = default;

// Port 0 lets the system pick one, which baseUrl() reads back.
bool StallingServer::start() { return listener_->listen(QHostAddress::LocalHost, 0); }

QUrl StallingServer::baseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(listener_->serverPort()));
}

int StallingServer::connectionCount() const { return listener_->connections; }

int StallingServer::requestCount() const { return listener_->requests; }

} // namespace sandbox
