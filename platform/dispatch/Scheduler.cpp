/*
 * Keeps the installed scheduler in an atomic pointer and falls back to a RealScheduler built on
 * first use. It also turns seconds of a local clock into calendar fields using only integer
 * arithmetic. floorDiv keeps the arithmetic right for instants before 1970.
 */
#include "platform/dispatch/Scheduler.h"

#include "platform/dispatch/RealScheduler.h"

#include <atomic>

namespace platform::dispatch {
namespace {
std::atomic<Scheduler*> installed{nullptr};

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1, where plain division gives 0.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
} // namespace

Scheduler& Scheduler::current()
{
    if (Scheduler* s = installed.load()) return *s;
    // Built on the first call that finds nothing installed; setCurrent(nullptr) leads back to it.
    static RealScheduler real;
    return real;
}

void Scheduler::setCurrent(Scheduler* scheduler) { installed.store(scheduler); }

LocalTime Scheduler::localTime() const
{
    const QDateTime instant = now();
    // Floor division puts -500 ms in second -1, not second 0.
    const qint64 seconds = floorDiv(instant.toMSecsSinceEpoch(), 1000);
    return LocalTime::fromSecondsSinceEpoch(seconds + timeZone().offsetFromUtc(instant));
}

LocalTime LocalTime::fromSecondsSinceEpoch(qint64 seconds)
{
    // Days to a civil date after Howard Hinnant's days_from_civil inverse:
    // eras of 400 years, years starting on 1 March so the leap day is last.
    const qint64 days = floorDiv(seconds, 86400);
    // Floor division keeps secondOfDay within 0..86399, even for negative seconds.
    const qint64 secondOfDay = seconds - days * 86400;
    // Tracing seconds 0: days 0, z 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306,
    // mp 10. That gives day 1, month 1 and year 369+1600+1 = 1970.
    const qint64 z = days + 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    LocalTime t;
    t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    // mp counts months from March as 0, so 10 and 11 are January and February; these fall in the
    // following year, hence the +1 below.
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<int>(secondOfDay / 3600);
    t.minute = static_cast<int>(secondOfDay / 60 % 60);
    t.second = static_cast<int>(secondOfDay % 60);
    return t;
}

} // namespace platform::dispatch
