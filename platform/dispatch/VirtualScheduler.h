#pragma once
// A scheduler with manual time for tests: nothing runs until the test says
// so, and then everything runs on the test's thread in the order of its due
// time (ties in the order they were posted). The clock only moves when the
// test advances it, and the time zone is fixed.
#include "platform/dispatch/Scheduler.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace platform::dispatch {

class VirtualScheduler : public Scheduler {
public:
    explicit VirtualScheduler(QDateTime start = QDateTime(QDate(2024, 5, 17), QTime(13, 45, 9), QTimeZone::utc()),
                              QTimeZone zone = QTimeZone::utc());
    ~VirtualScheduler() override;

    void postMain(Task task, Duration delay) override;
    void postConcurrent(Task task, Duration delay) override;
    std::shared_ptr<Timer> scheduleRepeating(Duration interval, Task tick) override;
    QDateTime now() const override;
    QTimeZone timeZone() const override;

    // Runs every task that is due now, including ones they post for now.
    void runUntilIdle();
    // Moves the clock forward by `delta`, running every task that falls due
    // on the way at its due time.
    void advanceBy(Duration delta);
    // Runs everything that is pending, however far ahead (timers excluded:
    // they repeat for ever). Returns false if it gave up after `limit` tasks.
    bool runAllDelayed(int limit = 100000);
    // Number of tasks and live timers waiting.
    size_t pendingCount() const;

    void setNow(const QDateTime& instant);
    void setTimeZone(const QTimeZone& zone);

private:
    struct Entry {
        Task task;
        bool fromTimer = false;
    };
    using Key = std::pair<std::int64_t, std::uint64_t>; // (due, sequence)

    void add(std::int64_t due, Entry entry);
    bool runNext(std::int64_t until, bool includeTimers);

    class VirtualTimer;
    mutable std::recursive_mutex mutex_;
    std::map<Key, Entry> queue_;
    std::uint64_t sequence_ = 0;
    std::int64_t nowUs_ = 0; // microseconds since the start instant
    QDateTime start_;
    QTimeZone zone_;
};

} // namespace platform::dispatch
