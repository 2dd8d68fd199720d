#pragma once
// Time and scheduling for the whole process. Nothing outside this folder
// calls QTimer, sleeps or reads the system clock: code asks the current
// Scheduler. The app runs on RealScheduler (the Qt event loop); tests install
// a VirtualScheduler, on which delays and timers run instantly and in order.
#include <QDateTime>
#include <QTimeZone>
#include <chrono>
#include <functional>
#include <memory>

namespace platform::dispatch {

using Task = std::function<void()>;
using Duration = std::chrono::microseconds;

// A date and time to the second, as a calendar and a clock on the wall show it.
struct LocalTime {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;   // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;

    // The proleptic Gregorian calendar's fields of `seconds` counted from
    // 1970-01-01 00:00:00 of the same clock (no leap seconds).
    static LocalTime fromSecondsSinceEpoch(qint64 seconds);
    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// A repeating timer. invalidate() stops it for good; it is idempotent.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
    virtual Duration interval() const = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs `task` on the main thread after `delay` (zero: as soon as the
    // main thread gets to it). Callable from any thread.
    virtual void postMain(Task task, Duration delay = Duration::zero()) = 0;
    // Runs `task` on some background thread after `delay`. Callable from any thread.
    virtual void postConcurrent(Task task, Duration delay = Duration::zero()) = 0;
    // A timer that calls `tick` every `interval` on the calling thread's event
    // loop, first one interval from now, until invalidated.
    virtual std::shared_ptr<Timer> scheduleRepeating(Duration interval, Task tick) = 0;

    // The current instant and the device's time zone.
    virtual QDateTime now() const = 0;
    virtual QTimeZone timeZone() const = 0;
    // The current instant as local time of timeZone().
    QDateTime localNow() const { return now().toTimeZone(timeZone()); }
    // The same to the second, as calendar fields; reads the clock at every
    // call. The real scheduler gives it without allocating.
    virtual LocalTime localTime() const;

    // The process's scheduler: the one installed last, else a RealScheduler.
    static Scheduler& current();
    // Installs `scheduler` (not owned; nullptr restores the real one).
    static void setCurrent(Scheduler* scheduler);
};

// Installs a scheduler for the lifetime of the guard (tests).
class ScopedScheduler {
public:
    explicit ScopedScheduler(Scheduler& scheduler) { Scheduler::setCurrent(&scheduler); }
    ~ScopedScheduler() { Scheduler::setCurrent(nullptr); }
    ScopedScheduler(const ScopedScheduler&) = delete;
    ScopedScheduler& operator=(const ScopedScheduler&) = delete;
};

} // namespace platform::dispatch
