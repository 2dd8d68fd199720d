#pragma once
// The card-issue client's HTTP session: one per process, made on first use
// (once, even when threads race for it) and kept until the application
// object goes away. It runs its own thread with its own event loop and a
// network access manager that lives there, so a caller blocked in post() --
// the main thread included -- never holds up the exchange it waits for, and
// calls from several threads run side by side. Certificates are checked as
// for every other request of the process (the system's CAs plus the one
// extra CA of HttpClient's setting); connections kept under an older trust
// are dropped before the next exchange. Each envelope goes out at most once.
#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <memory>
#include <mutex>

class QThread;

namespace vlmmcard::conn {

class ConnSession {
public:
    // An exchange that makes no progress (connecting, sending or receiving)
    // for this long ends without an answer. Measured on the scheduler's
    // clock, so tests move it on the virtual one.
    static constexpr std::chrono::seconds timeout{60};
    // An answer whose body grows beyond this ends without an answer.
    static constexpr qint64 bodyCap = 4 * 1024 * 1024;

    // The process's session. Needs the application object.
    static ConnSession& shared();

    // POSTs `body` as "application/json" with the given "User-Agent" and
    // blocks until the exchange ends. Gives the answer's body whatever its
    // status, the empty buffer when no whole answer came. Called from the
    // session's own thread it cannot wait (the exchange would need that
    // thread): the empty buffer at once, with one console line.
    QByteArray post(const QUrl& url, const QByteArray& body, const QByteArray& userAgent);

    // The session's thread.
    QThread* thread() const;

    ConnSession(const ConnSession&) = delete;
    ConnSession& operator=(const ConnSession&) = delete;

private:
    class Worker;
    class Thread;
    ConnSession();
    static void stopShared();

    std::unique_ptr<Thread> thread_;
    mutable std::mutex mutex_;
    Worker* worker_ = nullptr; // set while the thread's event loop runs
};

} // namespace vlmmcard::conn
