/*
 * Implements Scheduler on Qt. Main-thread work goes through onMainThread, which sets a single-shot
 * timer on the application object. Background work starts on the global QThreadPool; a delayed
 * background task first waits on that main-thread timer and then moves to the pool. Repeating
 * timers wrap a QTimer watched by a QPointer. Clock readings come from QDateTime, and the zone and
 * local offset from the CachedTimeZone member.
 */
#include "platform/dispatch/RealScheduler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace platform::dispatch {
namespace {

int toMilliseconds(Duration d)
{
    // Adding 999 microseconds before truncating rounds up to whole milliseconds: 1 µs gives 1 ms,
    // 1000 µs gives 1 ms and 1001 µs gives 2 ms.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d + std::chrono::microseconds(999)).count());
}

// Runs `task` on the main thread's event loop after `delay`.
void onMainThread(Task task, Duration delay)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop, and the task is dropped.
    if (!app) return;
    const int ms = toMilliseconds(delay);
    if (QThread::currentThread() == app->thread()) {
        QTimer::singleShot(ms, Qt::PreciseTimer, app, std::move(task));
        return;
    }
    // From another thread, the timer is started inside a queued call on the app, so it belongs to
    // the main thread and fires there.
    QMetaObject::invokeMethod(
        app, [ms, task = std::move(task), app]() mutable { QTimer::singleShot(ms, Qt::PreciseTimer, app, std::move(task)); },
        Qt::QueuedConnection);
}

class QtTimer : public Timer {
public:
    QtTimer(Duration interval, Task tick) : interval_(interval)
    {
        // The timer has no parent and is created on the calling thread, so ticks run on that
        // thread's loop. Using the timer as the connection's context ties the connection to the
        // timer's lifetime.
        timer_ = new QTimer;
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(toMilliseconds(interval));
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(tick));
        timer_->start();
    }
    ~QtTimer() override { invalidate(); }
    void invalidate() override
    {
        if (!timer_) return;
        timer_->stop();
        // deleteLater defers destruction to the event loop, so invalidate() called from inside a
        // tick does not destroy the timer while it is emitting.
        timer_->deleteLater();
        timer_ = nullptr;
    }
    bool isValid() const override { return timer_ != nullptr; }
    Duration interval() const override { return interval_; }

private:
    Duration interval_;
    QPointer<QTimer> timer_;
};

} // namespace

void RealScheduler::postMain(Task task, Duration delay) { onMainThread(std::move(task), delay); }

void RealScheduler::postConcurrent(Task task, Duration delay)
{
    auto start = [task = std::move(task)]() mutable { QThreadPool::globalInstance()->start(std::move(task)); };
    if (delay <= Duration::zero()) {
        start();
        return;
    }
    // The wait happens on the main thread's timer; when it fires, start hands the task to the
    // pool.
    onMainThread(std::move(start), delay);
}

std::shared_ptr<Timer> RealScheduler::scheduleRepeating(Duration interval, Task tick)
{
    return std::make_shared<QtTimer>(interval, std::move(tick));
}

QDateTime RealScheduler::now() const { return QDateTime::currentDateTimeUtc(); }

QTimeZone RealScheduler::timeZone() const { return zone_.zone(QDateTime::currentSecsSinceEpoch()); }

LocalTime RealScheduler::localTime() const
{
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    // Adds the cached offset to the UTC seconds and splits the sum into fields, with no QDateTime
    // involved.
    return LocalTime::fromSecondsSinceEpoch(seconds + zone_.offsetFromUtc(seconds));
}

} // namespace platform::dispatch
