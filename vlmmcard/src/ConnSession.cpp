#include "ConnSession.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Log.h"
#include "platform/http/NetworkManager.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <future>
#include <map>
#include <semaphore>

namespace vlmmcard::conn {
namespace {

using platform::dispatch::Scheduler;

// How often a waiting exchange looks at its idle time.
constexpr std::chrono::seconds kIdleCheckInterval{1};

ConnSession* sharedSession = nullptr;

// One caller's exchange. The caller waits on the promise's future; the
// promise is fulfilled once the exchange ends. Should the promise go away
// unfulfilled (the session stopped first), the wait ends as well.
struct Call {
    QUrl url;
    QByteArray body;
    QByteArray userAgent;
    std::promise<QByteArray> answer;
};

} // namespace

// Lives on the session's thread and runs every exchange there.
class ConnSession::Worker : public QObject {
public:
    Worker() = default;

    // Pending calls are dropped with their exchanges: their callers get no
    // answer. Their replies, which go with the manager after this, must not
    // report back into the half-destroyed worker.
    ~Worker() override
    {
        for (const auto& [reply, exchange] : exchanges_) QObject::disconnect(reply, nullptr, this, nullptr);
    }

    void start(const std::shared_ptr<Call>& call)
    {
        QNetworkRequest request(call->url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // A non-null value, so an empty identifier still replaces Qt's own agent text.
        request.setRawHeader("User-Agent", call->userAgent.isNull() ? QByteArray("") : call->userAgent);
        // The app identifier never follows a redirect to another origin.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

        QNetworkReply* reply = platform::http::sendPostOnce(manager_, request, call->body);
        Exchange& exchange = exchanges_[reply];
        exchange.call = call;
        exchange.lastProgress = Scheduler::current().now();
        // The check may tick on another thread (a virtual clock ticks on the
        // test's); it only asks this thread to look.
        exchange.idleCheck = Scheduler::current().scheduleRepeating(kIdleCheckInterval, [this, reply] {
            QMetaObject::invokeMethod(this, [this, reply] { checkIdle(reply); }, Qt::QueuedConnection);
        });
        connect(reply, &QNetworkReply::uploadProgress, this, [this, reply] { madeProgress(reply); });
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
            madeProgress(reply);
            if (received > bodyCap) giveUp(reply, GiveUp::TooLong);
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
    }

private:
    enum class GiveUp { No, Idle, TooLong };

    struct Exchange {
        std::shared_ptr<Call> call;
        QDateTime lastProgress;
        std::shared_ptr<platform::dispatch::Timer> idleCheck;
        GiveUp gaveUp = GiveUp::No;

        ~Exchange()
        {
            if (idleCheck) idleCheck->invalidate();
        }
        Exchange() = default;
        Exchange(Exchange&&) = default;
        Exchange& operator=(Exchange&&) = default;
    };

    void madeProgress(QNetworkReply* reply)
    {
        if (auto it = exchanges_.find(reply); it != exchanges_.end())
            it->second.lastProgress = Scheduler::current().now();
    }

    void checkIdle(QNetworkReply* reply)
    {
        const auto it = exchanges_.find(reply);
        if (it == exchanges_.end()) return;
        const auto idle = std::chrono::milliseconds(it->second.lastProgress.msecsTo(Scheduler::current().now()));
        if (idle >= timeout) giveUp(reply, GiveUp::Idle);
    }

    void giveUp(QNetworkReply* reply, GiveUp why)
    {
        const auto it = exchanges_.find(reply);
        if (it == exchanges_.end() || it->second.gaveUp != GiveUp::No) return;
        it->second.gaveUp = why;
        if (why == GiveUp::TooLong)
            platform::log(QStringLiteral("Conn: the card-issue server's answer is longer than %1 bytes; dropped")
                              .arg(bodyCap));
        reply->abort(); // finished() follows at once
    }

    void finish(QNetworkReply* reply)
    {
        const auto it = exchanges_.find(reply);
        if (it == exchanges_.end()) return;
        Exchange exchange = std::move(it->second);
        exchanges_.erase(it);
        exchange.idleCheck->invalidate();
        const bool answered = exchange.gaveUp == GiveUp::No && platform::http::isHttpAnswer(*reply);
        const QByteArray body = answered ? reply->readAll() : QByteArray();
        if (const QString why = platform::http::refusal(*reply); !why.isEmpty())
            platform::log(QStringLiteral("Conn: %1 No answer.").arg(why));
        reply->deleteLater();
        exchange.call->answer.set_value(body);
    }

    QNetworkAccessManager manager_{this};
    std::map<QNetworkReply*, Exchange> exchanges_;
};

class ConnSession::Thread : public QThread {
public:
    explicit Thread(ConnSession& session) : session_(session) { setObjectName(QStringLiteral("vlmmcard.Conn")); }

    void run() override
    {
        {
            Worker worker;
            {
                std::lock_guard lock(session_.mutex_);
                session_.worker_ = &worker;
            }
            ready_.release();
            exec();
            std::lock_guard lock(session_.mutex_);
            session_.worker_ = nullptr;
        } // the worker goes here, on its own thread, with the manager and anything still pending
    }

    void waitUntilReady() { ready_.acquire(); }

private:
    ConnSession& session_;
    std::binary_semaphore ready_{0};
};

ConnSession& ConnSession::shared()
{
    // Never destroyed: its thread stops with the application object.
    static ConnSession* session = [] {
        sharedSession = new ConnSession;
        qAddPostRoutine(&ConnSession::stopShared);
        return sharedSession;
    }();
    return *session;
}

ConnSession::ConnSession() : thread_(std::make_unique<Thread>(*this))
{
    thread_->start();
    thread_->waitUntilReady();
}

void ConnSession::stopShared()
{
    if (!sharedSession) return;
    sharedSession->thread_->quit();
    sharedSession->thread_->wait();
}

QThread* ConnSession::thread() const { return thread_.get(); }

QByteArray ConnSession::post(const QUrl& url, const QByteArray& body, const QByteArray& userAgent)
{
    if (QThread::currentThread() == thread_.get()) {
        platform::log(QStringLiteral("Conn: called from the card-issue session's own thread, which its answer "
                                     "needs; nothing sent"));
        return {};
    }
    auto call = std::make_shared<Call>();
    call->url = url;
    call->body = body;
    call->userAgent = userAgent;
    std::future<QByteArray> answer = call->answer.get_future();
    {
        std::lock_guard lock(mutex_);
        if (!worker_) {
            platform::log(QStringLiteral("Conn: the card-issue session has stopped; nothing sent"));
            return {};
        }
        Worker* worker = worker_;
        QMetaObject::invokeMethod(worker, [worker, call = std::move(call)] { worker->start(call); },
                                  Qt::QueuedConnection);
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return {}; // the session stopped before the exchange ended
    }
}

} // namespace vlmmcard::conn
