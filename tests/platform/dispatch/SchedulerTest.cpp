/*
 * Tests the scheduling layer: the virtual scheduler's simulated clock and queue, the real
 * scheduler on the Qt event loop, calendar fields of local time, and a cached time zone lookup.
 * While a ScopedScheduler is in place, work posted on main or background DispatchQueues goes to
 * the virtual scheduler. That work runs in due order, and only when the test drains the scheduler
 * or advances time. Local time is a UTC instant read in a zone. The cache reads the zone again
 * once a minute has passed or the clock goes back.
 */
#include "platform/dispatch/CachedTimeZone.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RealScheduler.h"
#include "platform/dispatch/VirtualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace platform::dispatch;
using namespace std::chrono_literals;

TEST(VirtualScheduler, RunsDelayedWorkInDueOrderAsTimeAdvances)
{
    VirtualScheduler s;
    ScopedScheduler use(s);
    std::vector<int> order;
    DispatchQueue::main().asyncAfter(2s, [&] { order.push_back(3); });
    DispatchQueue::main().async([&] { order.push_back(1); });
    // A concurrent background queue posts to the same installed scheduler, so its work is ordered
    // with main-queue work by due time.
    DispatchQueue background("BLEQueue", DispatchQueue::Kind::Concurrent);
    background.asyncAfter(20ms, [&] { order.push_back(2); });
    // Posting runs nothing; all three items wait in the scheduler.
    EXPECT_EQ(s.pendingCount(), 3u);
    // Only the immediate item is due, so draining runs it and leaves the clock where it was.
    s.runUntilIdle();
    EXPECT_EQ(order, std::vector<int>{1});
    const QDateTime start = s.now();
    // At 1999 ms the 20 ms item has run, but the 2 s item is still 1 ms early.
    s.advanceBy(1999ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    s.advanceBy(1ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // The clock moved by exactly the spans asked for, 1999 + 1 = 2000 ms.
    EXPECT_EQ(start.msecsTo(s.now()), 2000);
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(VirtualScheduler, RepeatingTimerTicksEveryIntervalUntilInvalidated)
{
    VirtualScheduler s;
    int ticks = 0;
    // First tick at 300 ms, then every 300 ms; by 1200 ms the ticks at 300, 600, 900 and 1200 make
    // four.
    auto timer = s.scheduleRepeating(300ms, [&] { ++ticks; });
    s.advanceBy(299ms);
    EXPECT_EQ(ticks, 0);
    s.advanceBy(1ms);
    EXPECT_EQ(ticks, 1);
    s.advanceBy(900ms);
    EXPECT_EQ(ticks, 4);
    // Invalidating twice is accepted, and no tick follows.
    timer->invalidate();
    timer->invalidate();
    s.advanceBy(3s);
    EXPECT_EQ(ticks, 4);
    EXPECT_FALSE(timer->isValid());
}

TEST(VirtualScheduler, ClockIsFixedAndLocalTimeFollowsTheZone)
{
    // Seoul is UTC+9, so 00:05:03 UTC reads 09:05:03 local, and twelve hours later 21:05:03.
    VirtualScheduler s(QDateTime(QDate(2025, 1, 2), QTime(0, 5, 3), QTimeZone::utc()), QTimeZone("Asia/Seoul"));
    EXPECT_EQ(s.localNow().toString("yyyyMMddHHmmss"), QStringLiteral("20250102090503"));
    s.advanceBy(12h);
    EXPECT_EQ(s.localNow().toString("yyyyMMddHHmmss"), QStringLiteral("20250102210503"));
}

TEST(RealScheduler, PostsToTheMainThreadAfterTheDelay)
{
    bool ran = false;
    QElapsedTimer clock;
    clock.start();
    // With no ScopedScheduler, the main queue posts through the real scheduler, which needs the Qt
    // event loop; quit hands control back to the test once the work has run.
    DispatchQueue::main().asyncAfter(30ms, [&] {
        ran = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_TRUE(ran);
    EXPECT_GE(clock.elapsed(), 29);
}

namespace {
// Builds the expected fields from Qt's own calendar, for comparison with LocalTime's.
LocalTime fieldsOf(const QDateTime& local)
{
    return {local.date().year(), local.date().month(), local.date().day(),
            local.time().hour(), local.time().minute(), local.time().second()};
}
} // namespace

TEST(LocalTime, CalendarFieldsOfSecondsAgreeWithQt)
{
    // Covers the epoch, the second before it, leap days in 2000 and 2024, a year's end, and the
    // non-leap century years 2100 and 1900 around February.
    const QDateTime instants[] = {
        QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0), QTimeZone::utc()),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), QTimeZone::utc()),
        QDateTime(QDate(2000, 2, 29), QTime(12, 0, 0), QTimeZone::utc()),
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), QTimeZone::utc()),
        QDateTime(QDate(2024, 3, 1), QTime(0, 0, 0), QTimeZone::utc()),
        QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), QTimeZone::utc()),
        QDateTime(QDate(2100, 2, 28), QTime(1, 2, 3), QTimeZone::utc()),
        QDateTime(QDate(2100, 3, 1), QTime(4, 5, 6), QTimeZone::utc()),
        QDateTime(QDate(1900, 3, 1), QTime(7, 8, 9), QTimeZone::utc()),
    };
    for (const QDateTime& instant : instants) {
        SCOPED_TRACE(instant.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(LocalTime::fromSecondsSinceEpoch(instant.toSecsSinceEpoch()), fieldsOf(instant));
    }
}

TEST(VirtualScheduler, LocalTimeIsTheLocalNowToTheSecond)
{
    // 14:59:59.999 UTC is 23:59:59.999 in Seoul; localTime drops the milliseconds, and one more
    // millisecond rolls every field over to the new year.
    VirtualScheduler s(QDateTime(QDate(2024, 12, 31), QTime(14, 59, 59, 999), QTimeZone::utc()), QTimeZone("Asia/Seoul"));
    EXPECT_EQ(s.localTime(), (LocalTime{2024, 12, 31, 23, 59, 59}));
    s.advanceBy(1ms);
    EXPECT_EQ(s.localTime(), (LocalTime{2025, 1, 1, 0, 0, 0}));
}

TEST(RealScheduler, LocalTimeIsTheSystemsLocalNow)
{
    RealScheduler s;
    // Read between two readings of Qt's own, in case a second ends meanwhile.
    const LocalTime before = fieldsOf(QDateTime::currentDateTime());
    const LocalTime t = s.localTime();
    const LocalTime after = fieldsOf(QDateTime::currentDateTime());
    EXPECT_TRUE(t == before || t == after);
    EXPECT_EQ(s.timeZone(), QTimeZone::systemTimeZone());
}

TEST(CachedTimeZone, FollowsAChangeOfTheSystemZoneWithinAMinute)
{
    QTimeZone system("Asia/Seoul");
    int asked = 0;
    // Counts calls to the zone function, so the test can see when the cache reads it again.
    CachedTimeZone cache([&] {
        ++asked;
        return system;
    });
    const qint64 t0 = QDateTime(QDate(2024, 5, 17), QTime(4, 45, 9), QTimeZone::utc()).toSecsSinceEpoch();
    EXPECT_EQ(cache.offsetFromUtc(t0), 9 * 3600);
    system = QTimeZone("America/New_York");
    // 59 seconds later the cache still uses the Seoul zone it read first, even for the zone
    // itself.
    EXPECT_EQ(cache.offsetFromUtc(t0 + 59), 9 * 3600) << "asked again at most once a minute";
    EXPECT_EQ(cache.zone(t0 + 59), QTimeZone("Asia/Seoul"));
    EXPECT_EQ(asked, 1);
    // At 60 seconds it reads again and gets New York, which in May is UTC-4.
    EXPECT_EQ(cache.offsetFromUtc(t0 + 60), -4 * 3600);
    EXPECT_EQ(cache.zone(t0 + 61), QTimeZone("America/New_York"));
    EXPECT_EQ(asked, 2);
    system = QTimeZone("Asia/Seoul");
    // An instant before the cached reading also makes it read again, here picking up Seoul.
    EXPECT_EQ(cache.offsetFromUtc(t0 - 3600), 9 * 3600) << "a clock set back asks again";
}

TEST(CachedTimeZone, OffsetChangesAtTheZonesTransitionToTheSecond)
{
    CachedTimeZone cache([] { return QTimeZone("Europe/Berlin"); });
    // Summer time began at 01:00 UTC on 31 March 2024 and ended at 01:00 UTC on 27 October.
    const qint64 spring = QDateTime(QDate(2024, 3, 31), QTime(1, 0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    const qint64 autumn = QDateTime(QDate(2024, 10, 27), QTime(1, 0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    // The transition instants themselves already carry the new offset, and the last reading goes
    // back to before spring, so each offset must be worked out for its own instant.
    const std::pair<qint64, int> readings[] = {
        {spring - 30, 3600}, {spring - 1, 3600}, {spring, 7200},  {spring + 20, 7200},
        {autumn - 1, 7200},  {autumn, 3600},     {spring - 1, 3600},
    };
    for (const auto& [seconds, offset] : readings) EXPECT_EQ(cache.offsetFromUtc(seconds), offset) << seconds;
}
