#pragma once
// Runs the Qt event loop of the calling (main) thread until `condition` holds
// or `maxMs` milliseconds have passed, for tests that do real I/O on loopback
// sockets. The bound comes from a RealScheduler deadline, so it holds even
// while a test has a VirtualScheduler installed. Link platform::dispatch.
// The default bound is generous: it only costs time when a test fails, and a
// sanitizer build on a busy two-core runner can take seconds per exchange.
#include "platform/dispatch/RealScheduler.h"
#include "platform/dispatch/VirtualScheduler.h"

#include <QEventLoop>
#include <chrono>
#include <functional>
#include <memory>

namespace testsupport {

inline bool waitUntil(const std::function<bool()>& condition, int maxMs = 30000)
{
    if (condition()) return true;
    auto expired = std::make_shared<bool>(false);
    static platform::dispatch::RealScheduler deadlines;
    deadlines.postMain([expired] { *expired = true; }, std::chrono::milliseconds(maxMs));
    QEventLoop loop;
    while (!condition()) {
        if (*expired) return false;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Like waitUntil(), and runs the virtual main queue of `scheduler` on every
// turn, for tests whose completions go through both.
inline bool pump(platform::dispatch::VirtualScheduler& scheduler, const std::function<bool()>& condition,
                 int maxMs = 30000)
{
    return waitUntil(
        [&] {
            scheduler.runUntilIdle();
            return condition();
        },
        maxMs);
}

} // namespace testsupport
