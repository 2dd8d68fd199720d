#include "platform/ui/ImageView.h"

#include <QPainter>

namespace platform::ui {

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageView::setImage(std::optional<Image> image)
{
    image_ = std::move(image);
    update();
}

void ImageView::setContentMode(ContentMode mode)
{
    contentMode_ = mode;
    update();
}

QRectF ImageView::imageRect() const
{
    const QRectF bounds(QPointF(0, 0), QSizeF(size()));
    if (!image_) return {};
    const QSizeF natural = image_->size();
    if (natural.isEmpty()) return bounds;
    QSizeF drawn = natural;
    switch (contentMode_) {
    case ScaleToFill:
        return bounds;
    case ScaleAspectFit:
        drawn = natural.scaled(bounds.size(), Qt::KeepAspectRatio);
        break;
    case ScaleAspectFill:
        drawn = natural.scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        break;
    case Center:
        break;
    }
    return QRectF(bounds.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (!image_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    image_->draw(painter, imageRect());
}

} // namespace platform::ui
