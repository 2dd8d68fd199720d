#pragma once
// Dispatch queues in the phone's style, on top of the current Scheduler.
// - main(): work for the main thread (async, after a delay);
// - a serial queue: entered synchronously with sync(), one caller at a time;
// - a concurrent queue: background work, optionally delayed.
#include "platform/dispatch/Scheduler.h"

#include <QString>
#include <mutex>

namespace platform::dispatch {

class DispatchQueue {
public:
    enum class Kind { Main, Serial, Concurrent };

    DispatchQueue(QString label, Kind kind);

    static DispatchQueue& main();

    QString label() const { return label_; }
    Kind kind() const { return kind_; }

    void async(Task task);
    void asyncAfter(Duration delay, Task task);
    // Runs `task` on the calling thread while holding the queue, so tasks
    // entered from several threads never overlap. Not for the main queue.
    void sync(const Task& task);

private:
    QString label_;
    Kind kind_;
    std::recursive_mutex mutex_;
};

} // namespace platform::dispatch
