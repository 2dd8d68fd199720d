#pragma once
// Pictures of what is on screen, offscreen too: a window, a screen or any
// view rendered as it would show, for tests and the demo's screenshots.
// Main thread.
#include <QImage>
#include <QString>

class QWidget;

namespace platform::ui {

// `view` rendered at its current size (laid out and polished first).
QImage snapshot(QWidget& view);
// The same written as a PNG file at `path`, creating missing folders.
// False when the file cannot be written.
bool saveSnapshot(QWidget& view, const QString& path);

} // namespace platform::ui
