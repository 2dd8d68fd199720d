#pragma once
// The scheduler of the running app: the main queue is the Qt main thread's
// event loop, background work runs on QThreadPool, timers are QTimers on the
// calling thread, and the clock is the system clock. The system's time zone
// is kept and asked again at most once a minute.
#include "platform/dispatch/CachedTimeZone.h"
#include "platform/dispatch/Scheduler.h"

namespace platform::dispatch {

class RealScheduler : public Scheduler {
public:
    void postMain(Task task, Duration delay) override;
    void postConcurrent(Task task, Duration delay) override;
    std::shared_ptr<Timer> scheduleRepeating(Duration interval, Task tick) override;
    QDateTime now() const override;
    QTimeZone timeZone() const override;
    LocalTime localTime() const override;

private:
    mutable CachedTimeZone zone_;
};

} // namespace platform::dispatch
