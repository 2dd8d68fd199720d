/*
 * Sends each task to the current Scheduler according to the queue's kind. Serial async work runs
 * on the background pool but holds the queue's recursive mutex, which sync() also takes, so the
 * two never overlap.
 */
#include "platform/dispatch/DispatchQueue.h"

namespace platform::dispatch {

DispatchQueue::DispatchQueue(QString label, Kind kind) : label_(std::move(label)), kind_(kind) {}

DispatchQueue& DispatchQueue::main()
{
    static DispatchQueue queue(QStringLiteral("main"), Kind::Main);
    return queue;
}

void DispatchQueue::async(Task task) { asyncAfter(Duration::zero(), std::move(task)); }

void DispatchQueue::asyncAfter(Duration delay, Task task)
{
    // The scheduler is looked up at each post, so a test scheduler installed later takes effect.
    Scheduler& s = Scheduler::current();
    if (kind_ == Kind::Concurrent) {
        s.postConcurrent(std::move(task), delay);
    } else if (kind_ == Kind::Main) {
        s.postMain(std::move(task), delay);
    } else {
        // Serial background work: hold the queue while it runs.
        s.postConcurrent(
            [this, task = std::move(task)] {
                std::lock_guard lock(mutex_);
                task();
            },
            delay);
    }
}

void DispatchQueue::sync(const Task& task)
{
    // Because the mutex is recursive, a task may call sync() on the same queue without deadlock.
    std::lock_guard lock(mutex_);
    task();
}

} // namespace platform::dispatch
