/*
 * Keeps the zone from source_ and one offset that holds over a half-open range of instants, both
 * guarded by mutex_. recheckLocked asks the source again when a check is due and empties the
 * range, so offsetFromUtc works the offset out afresh after every re-check.
 */
#include "platform/dispatch/CachedTimeZone.h"

#include <QDateTime>
#include <algorithm>

namespace platform::dispatch {

CachedTimeZone::CachedTimeZone(Source source) : source_(std::move(source)) {}

void CachedTimeZone::recheckLocked(qint64 utcSeconds)
{
    // A clock set back counts as due too.
    if (checked_ && utcSeconds >= checkedAt_ && utcSeconds - checkedAt_ < recheckSeconds) return;
    zone_ = source_();
    checked_ = true;
    checkedAt_ = utcSeconds;
    // Equal ends make the range empty, because the zone just read may differ from the one the old
    // offset came from.
    offsetFrom_ = offsetUntil_ = 0;
}

QTimeZone CachedTimeZone::zone(qint64 utcSeconds)
{
    std::lock_guard lock(mutex_);
    recheckLocked(utcSeconds);
    return zone_;
}

int CachedTimeZone::offsetFromUtc(qint64 utcSeconds)
{
    std::lock_guard lock(mutex_);
    recheckLocked(utcSeconds);
    if (utcSeconds >= offsetFrom_ && utcSeconds < offsetUntil_) return offset_;

    const QDateTime instant = QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::utc());
    offset_ = zone_.offsetFromUtc(instant);
    offsetFrom_ = utcSeconds;
    // Until the zone's next transition, and never past the next re-check.
    offsetUntil_ = checkedAt_ + recheckSeconds;
    if (zone_.hasTransitions()) {
        const QTimeZone::OffsetData next = zone_.nextTransition(instant);
        // If the zone was checked at 1000, a transition at 1030 bounds the offset to [t, 1030).
        // With no transition the bound is 1060.
        if (next.atUtc.isValid()) offsetUntil_ = std::min(offsetUntil_, next.atUtc.toSecsSinceEpoch());
    }
    return offset_;
}

} // namespace platform::dispatch
