/*
 * Renders a widget to an image after flushing pending layouts, and writes images as PNG files,
 * making the target folder first.
 */
#include "platform/ui/Snapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

namespace platform::ui {

QImage snapshot(QWidget& view)
{
    view.ensurePolished();
    // Pending layout requests and deferred deletions settle before drawing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return view.grab().toImage();
}

bool savePng(const QImage& image, const QString& path)
{
    if (image.isNull()) return false;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    return image.save(path, "PNG");
}

} // namespace platform::ui
