#pragma once
// The console: one function writes a line to standard output. Tests capture
// the lines instead. Safe from any thread.
#include <QString>
#include <QStringList>

namespace platform {

// Writes `text` and a line break to standard output (text with embedded line
// breaks becomes several lines).
void log(const QString& text);

// While alive, every logged line is recorded here instead of being printed.
// Captures nest: the innermost one receives the lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // True when some line contains `needle`.
    bool contains(const QString& needle) const;
    void clear();

private:
    friend void log(const QString&);
    void append(const QStringList& lines);
    mutable QStringList lines_;
    LogCapture* previous_ = nullptr;
};

} // namespace platform
