/*
 * Sends each logged text either to standard output or to the innermost live LogCapture. One mutex
 * guards the capture chain and every capture's lines. Captures form a stack through previous_;
 * destroying one restores its predecessor only while it is still the current one.
 */
#include "platform/foundation/Log.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {
std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}
LogCapture* currentCapture = nullptr;
} // namespace

void log(const QString& text)
{
    std::lock_guard lock(logMutex());
    if (currentCapture) {
        // Splitting makes "a\nb" record two lines, matching the two printed lines.
        currentCapture->append(text.split(QLatin1Char('\n')));
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LogCapture::LogCapture()
{
    std::lock_guard lock(logMutex());
    previous_ = currentCapture;
    currentCapture = this;
}

LogCapture::~LogCapture()
{
    std::lock_guard lock(logMutex());
    // A capture destroyed out of order leaves the current one in place.
    if (currentCapture == this) currentCapture = previous_;
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(logMutex());
    return lines_;
}

bool LogCapture::contains(const QString& needle) const
{
    std::lock_guard lock(logMutex());
    for (const QString& line : lines_)
        if (line.contains(needle)) return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(logMutex());
    lines_.clear();
}

// Takes no lock: its only caller, log, already holds it.
void LogCapture::append(const QStringList& lines) { lines_ += lines; }

} // namespace platform
