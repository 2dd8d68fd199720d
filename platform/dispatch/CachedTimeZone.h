#pragma once
// The device's time zone and its offset from UTC, kept between readings.
// Asking the system for its zone costs microseconds (it reads the zone's
// settings again), so this asks at most once a minute: a change of the
// system's zone shows within a minute. The offset is worked out once per
// stretch between two of the zone's transitions, so most readings cost a
// comparison. Thread-safe.
#include <QTimeZone>
#include <functional>
#include <mutex>

namespace platform::dispatch {

class CachedTimeZone {
public:
    using Source = std::function<QTimeZone()>;
    static constexpr qint64 recheckSeconds = 60;

    // `source` gives the system's zone (replaceable for tests).
    explicit CachedTimeZone(Source source = &QTimeZone::systemTimeZone);

    // The zone, and its offset from UTC in seconds, at `utcSeconds` since
    // the epoch (the instant being read, which also paces the re-checks).
    QTimeZone zone(qint64 utcSeconds);
    int offsetFromUtc(qint64 utcSeconds);

private:
    void recheckLocked(qint64 utcSeconds);

    const Source source_;
    std::mutex mutex_;
    QTimeZone zone_;
    bool checked_ = false;
    qint64 checkedAt_ = 0;
    // offset_ holds for instants in [offsetFrom_, offsetUntil_); empty at first.
    qint64 offsetFrom_ = 0;
    qint64 offsetUntil_ = 0;
    int offset_ = 0;
};

} // namespace platform::dispatch
