/*
 * ImageView holds an optional Image and draws it inside the widget. imageRect places the image
 * from the content mode and the image's natural size. paintEvent clips, draws into that rect, then
 * strokes the border on top. Each setter stores its value and schedules a repaint.
 */
#include "platform/ui/ImageView.h"

#include <QPainter>
#include <QPainterPath>

namespace platform::ui {

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    // Clicks pass through to the widgets beneath.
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
    // An image with no natural size, such as a zero viewBox, fills the view.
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
    // Centres the drawn size. In a 100 x 50 view, a 40 x 40 image in Center mode lands at (30, 5).
    // With AspectFill the rect can extend past the bounds.
    return QRectF(bounds.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
}

void ImageView::setCornerRadius(double radius)
{
    cornerRadius_ = radius;
    update();
}

void ImageView::setClipsToBounds(bool clips)
{
    clipsToBounds_ = clips;
    update();
}

void ImageView::setBorder(double width, const QColor& color)
{
    borderWidth_ = width;
    borderColor_ = color;
    update();
}

void ImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath outline;
    outline.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
    if (image_) {
        painter.save();
        // The rounded clip applies only when clipping is on and the radius is positive. Otherwise
        // the plain rect clip still cuts off any overflow from Center or AspectFill.
        if (clipsToBounds_ && cornerRadius_ > 0)
            painter.setClipPath(outline);
        else
            painter.setClipRect(rect());
        image_->draw(painter, imageRect());
        painter.restore();
    }
    if (borderWidth_ > 0 && borderColor_.alpha() > 0) {
        // The phone draws the border inside the bounds.
        const double inset = borderWidth_ / 2;
        QPainterPath edge;
        edge.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), cornerRadius_, cornerRadius_);
        painter.setPen(QPen(borderColor_, borderWidth_));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(edge);
    }
}

} // namespace platform::ui
