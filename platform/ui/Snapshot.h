#pragma once
// Pictures of what is on screen, offscreen too: a window, a screen or any
// view rendered as it would show, for tests and the demo's screenshots.
// Taken on the main thread; written from any thread.
#include <QImage>
#include <QString>

class QWidget;

namespace platform::ui {

// `view` rendered at its current size (laid out and polished first).
QImage snapshot(QWidget& view);
// `image` written as a PNG file at `path`, creating missing folders. False
// when it is null or the file cannot be written. Any thread.
bool savePng(const QImage& image, const QString& path);

} // namespace platform::ui
