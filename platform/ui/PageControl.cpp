/*
 * Lays out one indicator per page in a row centred in the view. Each indicator is either the
 * page's own image at its natural size or an 8-point dot, with 10 points between indicators.
 * indicatorRect and paintEvent both derive positions from indicatorSize and rowWidth, so the rects
 * reported match what is drawn. The page count bounds both the current page and the image map.
 */
#include "platform/ui/PageControl.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace platform::ui {
namespace {
constexpr double dotDiameter = 8;
constexpr double indicatorSpacing = 10;
// Extra room around the row for the prominent platter, applied to each side horizontally and
// shared between top and bottom.
constexpr double platterPadding = 10;
} // namespace

PageControl::PageControl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PageControl::setNumberOfPages(int pages)
{
    pages_ = std::max(0, pages);
    // Drops images for pages past the new count, so images_ only holds existing pages.
    for (auto it = images_.begin(); it != images_.end();) it = it->first >= pages_ ? images_.erase(it) : std::next(it);
    // Re-clamps the current page to the new count.
    setCurrentPage(current_);
    update();
}

void PageControl::setCurrentPage(int page)
{
    // With 5 pages, 7 becomes 4 and -1 becomes 0. With no pages the current page is 0.
    current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
    update();
}

std::optional<Image> PageControl::indicatorImage(int page) const
{
    auto it = images_.find(page);
    if (it == images_.end()) return std::nullopt;
    return it->second;
}

void PageControl::setIndicatorImage(std::optional<Image> image, int page)
{
    // Out-of-range pages are ignored, so images must be set after the page count.
    if (page < 0 || page >= pages_) return;
    if (image)
        images_.insert_or_assign(page, *image);
    else
        images_.erase(page);
    update();
}

void PageControl::setBackgroundStyle(BackgroundStyle style)
{
    style_ = style;
    update();
}

void PageControl::setBackgroundColor(const QColor& color)
{
    background_ = color;
    update();
}

void PageControl::setPageIndicatorTintColor(const QColor& color)
{
    tint_ = color;
    update();
}

void PageControl::setCurrentPageIndicatorTintColor(const QColor& color)
{
    currentTint_ = color;
    update();
}

QSizeF PageControl::indicatorSize(int page) const
{
    auto it = images_.find(page);
    return it == images_.end() ? QSizeF(dotDiameter, dotDiameter) : it->second.size();
}

double PageControl::rowWidth() const
{
    double total = 0;
    for (int page = 0; page < pages_; ++page) total += indicatorSize(page).width();
    // Three dots give 3 x 8 + 2 x 10 = 44.
    return total + indicatorSpacing * std::max(0, pages_ - 1);
}

QRectF PageControl::indicatorRect(int page) const
{
    if (page < 0 || page >= pages_) return {};
    // Three dots in a 100-wide view start at x = 28, and then at 46 and 64.
    double x = (width() - rowWidth()) / 2;
    for (int p = 0; p < page; ++p) x += indicatorSize(p).width() + indicatorSpacing;
    const QSizeF size = indicatorSize(page);
    // Each indicator is centred vertically on its own height.
    return QRectF(QPointF(x, (height() - size.height()) / 2), size);
}

void PageControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An invalid colour leaves the view transparent.
    if (background_.isValid()) painter.fillRect(rect(), background_);
    if (pages_ == 0) return;

    if (style_ == BackgroundStyle::Prominent) {
        double tallest = 0;
        for (int page = 0; page < pages_; ++page) tallest = std::max(tallest, indicatorSize(page).height());
        // With dots only, h = 18. For three dots the platter is 64 wide with a radius of 9, which
        // makes a pill shape.
        const double h = tallest + platterPadding;
        const QRectF platter((width() - rowWidth()) / 2 - platterPadding, (height() - h) / 2,
                             rowWidth() + 2 * platterPadding, h);
        QPainterPath path;
        path.addRoundedRect(platter, h / 2, h / 2);
        painter.fillPath(path, QColor(0, 0, 0, 20));
    }

    for (int page = 0; page < pages_; ++page) {
        const QRectF target = indicatorRect(page);
        auto it = images_.find(page);
        if (it != images_.end()) {
            // Image indicators are drawn as they are, untinted, whether current or not.
            it->second.draw(painter, target);
            continue;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(page == current_ ? currentTint_ : tint_);
        painter.drawEllipse(target);
    }
}

} // namespace platform::ui
