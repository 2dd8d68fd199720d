/*
 * Runs a simulated clock. Every post and every timer firing becomes an Entry in an ordered map
 * keyed by due microsecond and a sequence number, so entries due at the same time run in the order
 * they were added. runNext takes the earliest eligible entry under the recursive mutex, moves the
 * clock to its due time and runs it outside the lock, so a task may post more work. runUntilIdle,
 * advanceBy and runAllDelayed all loop over runNext with different horizons. Timers re-arm
 * themselves at each firing.
 */
#include "platform/dispatch/VirtualScheduler.h"

#include <atomic>
#include <limits>

namespace platform::dispatch {

class VirtualScheduler::VirtualTimer : public Timer, public std::enable_shared_from_this<VirtualTimer> {
public:
    VirtualTimer(VirtualScheduler& owner, Duration interval, Task tick)
        : owner_(owner), interval_(interval), tick_(std::move(tick))
    {
    }
    // Queues the next tick at from plus one interval, marked as a timer entry. The entry holds
    // only a weak pointer, so once the timer is gone its pending tick does nothing.
    void arm(std::int64_t from)
    {
        std::weak_ptr<VirtualTimer> weak = shared_from_this();
        owner_.add(from + interval_.count(), Entry{[weak] {
                                                     auto self = weak.lock();
                                                     if (!self || !self->valid_) return;
                                                     // Re-arming before the tick runs means a tick that
                                                     // invalidates its timer leaves one queued entry,
                                                     // which then finds valid_ false. Because runNext has
                                                     // set nowUs_ to the due time, a 10 µs timer armed at
                                                     // 0 fires at 10, 20, 30.
                                                     self->arm(self->owner_.nowUs_);
                                                     self->tick_();
                                                 },
                                                 true});
    }
    // Only the flag is cleared. The queued entry stays until it is reached, and pendingCount
    // counts it.
    void invalidate() override { valid_ = false; }
    bool isValid() const override { return valid_; }
    Duration interval() const override { return interval_; }

private:
    VirtualScheduler& owner_;
    Duration interval_;
    Task tick_;
    std::atomic<bool> valid_ = true; // invalidated from whichever thread owns the timer
};

VirtualScheduler::VirtualScheduler(QDateTime start, QTimeZone zone) : start_(std::move(start)), zone_(std::move(zone)) {}

VirtualScheduler::~VirtualScheduler() = default;

void VirtualScheduler::add(std::int64_t due, Entry entry)
{
    std::lock_guard lock(mutex_);
    queue_.emplace(Key{due, sequence_++}, std::move(entry));
}

void VirtualScheduler::postMain(Task task, Duration delay)
{
    std::lock_guard lock(mutex_);
    // The outer lock makes reading nowUs_ and adding one step; the mutex is recursive, so add can
    // lock again. Negative delays are clamped to now.
    add(nowUs_ + std::max<std::int64_t>(0, delay.count()), Entry{std::move(task)});
}

// Background work goes into the same queue and runs on the test's thread.
void VirtualScheduler::postConcurrent(Task task, Duration delay) { postMain(std::move(task), delay); }

std::shared_ptr<Timer> VirtualScheduler::scheduleRepeating(Duration interval, Task tick)
{
    auto timer = std::make_shared<VirtualTimer>(*this, interval, std::move(tick));
    std::lock_guard lock(mutex_);
    // shared_from_this needs the shared_ptr made above, so arming happens after construction,
    // under the lock.
    timer->arm(nowUs_);
    return timer;
}

QDateTime VirtualScheduler::now() const
{
    std::lock_guard lock(mutex_);
    // Parts of a millisecond are dropped: nowUs_ 1500 gives start_ plus 1 ms.
    return start_.addMSecs(nowUs_ / 1000).toUTC();
}

QTimeZone VirtualScheduler::timeZone() const
{
    std::lock_guard lock(mutex_);
    return zone_;
}

bool VirtualScheduler::runNext(std::int64_t until, bool includeTimers)
{
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        auto it = queue_.begin();
        while (it != queue_.end() && !includeTimers && it->second.fromTimer) ++it;
        if (it == queue_.end() || it->first.first > until) return false;
        // The clock never moves back, so an entry left behind, such as a tick passed over by
        // runAllDelayed, runs at the current time.
        nowUs_ = std::max(nowUs_, it->first.first);
        entry = std::move(it->second);
        queue_.erase(it);
    }
    // Running outside the lock lets the task post work or read the clock.
    entry.task();
    return true;
}

void VirtualScheduler::runUntilIdle()
{
    // The horizon is re-read on every pass, so work that tasks post for now also runs; anything
    // delayed waits.
    while (runNext(nowUs_, true)) {
    }
}

void VirtualScheduler::advanceBy(Duration delta)
{
    std::int64_t target;
    {
        std::lock_guard lock(mutex_);
        target = nowUs_ + delta.count();
    }
    // Each entry up to target runs with the clock at its due time. A 10 µs timer under
    // advanceBy(35) ticks at 10, 20 and 30, and the clock ends at 35.
    while (runNext(target, true)) {
    }
    std::lock_guard lock(mutex_);
    nowUs_ = std::max(nowUs_, target);
}

bool VirtualScheduler::runAllDelayed(int limit)
{
    for (int i = 0; i < limit; ++i)
        if (!runNext(std::numeric_limits<std::int64_t>::max(), false)) return true;
    return false;
}

size_t VirtualScheduler::pendingCount() const
{
    std::lock_guard lock(mutex_);
    // Counts every queued entry, including a pending tick of an invalidated timer.
    return queue_.size();
}

void VirtualScheduler::setNow(const QDateTime& instant)
{
    std::lock_guard lock(mutex_);
    // Moves start_ so that now() reads instant, while nowUs_ and all due times stay as they were;
    // queued tasks keep their delays.
    start_ = instant.addMSecs(-(nowUs_ / 1000));
}

void VirtualScheduler::setTimeZone(const QTimeZone& zone)
{
    std::lock_guard lock(mutex_);
    zone_ = zone;
}

} // namespace platform::dispatch
