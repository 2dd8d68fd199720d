#pragma once
// Catches the browser's redirect at the end of a web sign-in: a small HTTP
// listener on 127.0.0.1 that answers the first GET of the redirect path with
// a page telling the user to return to the app, hands the full redirect
// address on, and stops listening. Requests for other paths get 404 and the
// listener keeps waiting. Main thread.
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace platform::oidc {

class LoopbackListener : public QObject {
public:
    LoopbackListener();
    ~LoopbackListener() override;

    // Listens on 127.0.0.1:`port` (0: a free port the system picks) for
    // `path`. False when the port cannot be opened.
    bool listen(quint16 port, const QString& path);
    quint16 port() const;
    bool isListening() const;
    // Stops listening and drops open connections; no redirect is reported after.
    void close();

    // Called once, with the redirect address (http://127.0.0.1:<port><path>?<query>).
    std::function<void(const QUrl&)> onRedirect;

private:
    void accept();
    void read(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server_;
    QString path_;
    bool delivered_ = false;
};

} // namespace platform::oidc
