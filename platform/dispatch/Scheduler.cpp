#include "platform/dispatch/Scheduler.h"

#include "platform/dispatch/RealScheduler.h"

#include <atomic>

namespace platform::dispatch {
namespace {
std::atomic<Scheduler*> installed{nullptr};
}

Scheduler& Scheduler::current()
{
    if (Scheduler* s = installed.load()) return *s;
    static RealScheduler real;
    return real;
}

void Scheduler::setCurrent(Scheduler* scheduler) { installed.store(scheduler); }

} // namespace platform::dispatch
