#include "platform/dispatch/DispatchQueue.h"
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
    DispatchQueue background("BLEQueue", DispatchQueue::Kind::Concurrent);
    background.asyncAfter(20ms, [&] { order.push_back(2); });
    EXPECT_EQ(s.pendingCount(), 3u);
    s.runUntilIdle();
    EXPECT_EQ(order, std::vector<int>{1});
    const QDateTime start = s.now();
    s.advanceBy(1999ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    s.advanceBy(1ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(start.msecsTo(s.now()), 2000);
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(VirtualScheduler, RepeatingTimerTicksEveryIntervalUntilInvalidated)
{
    VirtualScheduler s;
    int ticks = 0;
    auto timer = s.scheduleRepeating(300ms, [&] { ++ticks; });
    s.advanceBy(299ms);
    EXPECT_EQ(ticks, 0);
    s.advanceBy(1ms);
    EXPECT_EQ(ticks, 1);
    s.advanceBy(900ms);
    EXPECT_EQ(ticks, 4);
    timer->invalidate();
    timer->invalidate();
    s.advanceBy(3s);
    EXPECT_EQ(ticks, 4);
    EXPECT_FALSE(timer->isValid());
}

TEST(VirtualScheduler, ClockIsFixedAndLocalTimeFollowsTheZone)
{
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
    DispatchQueue::main().asyncAfter(30ms, [&] {
        ran = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_TRUE(ran);
    EXPECT_GE(clock.elapsed(), 29);
}
