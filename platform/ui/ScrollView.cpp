/*
 * Shows part of a larger content widget through this fixed-size view, driven by a single stored
 * offset. layoutContent() places the content plane at the negated offset, so a larger offset shows
 * content further right or down. Every offset change goes through applyOffset(), which lays out
 * the plane, lets subclasses place subviews, and then tells the delegate; this covers drags, wheel
 * turns, animation steps and setContentOffset(). A drag remembers the pointer and offset at the
 * press and recomputes the offset from them on each move. With paging on, the release animates to
 * the page chosen by settleTarget().
 */
#include "platform/ui/ScrollView.h"

#include "platform/ui/ViewController.h"

#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace platform::ui {
namespace {
// Length of every animated move from setContentOffset(…, true), including paging settles and paged
// wheel steps.
constexpr int settleMilliseconds = 250;
// A drag past this share of a page turns it.
constexpr double pageTurnShare = 0.2;
} // namespace

void ScrollViewDelegate::scrollViewDidScroll(ScrollView&) {}

// content_ is a Qt child of the view, so it is deleted with it; subviews are reparented onto it.
ScrollView::ScrollView(QWidget* parent) : QWidget(parent), content_(new QWidget(this))
{
    content_->setObjectName(QStringLiteral("contentView"));
    // Mouse events this view leaves unaccepted, such as non-left presses, are not passed on to the
    // parent widget.
    setAttribute(Qt::WA_NoMousePropagation);
}

ScrollView::~ScrollView() { delegate_ = nullptr; }

void ScrollView::setContentSize(const QSizeF& size)
{
    contentSize_ = size;
    layoutContent();
}

void ScrollView::addSubview(QWidget* view)
{
    // A null view is ignored.
    if (!view) return;
    // The geometry is read before reparenting and set again after, so the view's existing frame
    // becomes its place in content coordinates.
    const QRect frame = view->geometry();
    view->setParent(content_);
    view->setGeometry(frame);
    // Reparenting a widget hides it, so it is shown again here.
    view->show();
    // Relays the plane so it grows to cover the new subview.
    layoutContent();
}

QPointF ScrollView::maximumContentOffset() const
{
    // Example: content 1000 tall in a 300-tall view gives 700. Content smaller than the view gives
    // 0, so that axis cannot scroll.
    return QPointF(std::max(0.0, contentSize_.width() - width()), std::max(0.0, contentSize_.height() - height()));
}

QPointF ScrollView::clamped(const QPointF& offset) const
{
    const QPointF max = maximumContentOffset();
    // Both maxima are at least 0, so each clamp range is valid.
    return QPointF(std::clamp(offset.x(), 0.0, max.x()), std::clamp(offset.y(), 0.0, max.y()));
}

void ScrollView::setContentOffset(const QPointF& offset, bool animated)
{
    // A running animation is stopped first, so only one source drives the offset. animation_ reads
    // null once the animation has deleted itself.
    if (animation_) animation_->stop();
    // With animations off or the view hidden, the offset jumps at once. The offset is not clamped
    // here.
    if (!animated || !areAnimationsEnabled() || !isVisible()) {
        applyOffset(offset);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    // The animation starts from the offset showing now, so an interrupted move continues smoothly
    // from where it stopped.
    animation->setStartValue(offset_);
    animation->setEndValue(offset);
    animation->setDuration(settleMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyOffset(value.toPointF()); });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ScrollView::applyOffset(const QPointF& offset)
{
    // An unchanged offset returns early: no relayout and no delegate call.
    if (offset == offset_) return;
    offset_ = offset;
    layoutContent();
    // The plane moves first, then subclasses place subviews, then the delegate hears of the
    // scroll, so the delegate sees everything in place.
    layoutSubviews();
    if (delegate_) delegate_->scrollViewDidScroll(*this);
}

void ScrollView::layoutContent()
{
    // The plane covers the content, the view and every subview, so subviews
    // placed before the content size grows are not cut off.
    QSize extent(static_cast<int>(std::ceil(std::max<double>(contentSize_.width(), width()))),
                 static_cast<int>(std::ceil(std::max<double>(contentSize_.height(), height()))));
    const QRect children = content_->childrenRect();
    // QRect::right() is inclusive: a child at x 0 with width 100 has right 99, so adding 1 gives
    // an extent of 100.
    if (!children.isNull()) extent = extent.expandedTo(QSize(children.right() + 1, children.bottom() + 1));
    // The plane sits at the rounded negative offset. Example: offset y 120.6 puts the plane at y
    // -121.
    content_->setGeometry(QRect(QPoint(static_cast<int>(std::lround(-offset_.x())),
                                       static_cast<int>(std::lround(-offset_.y()))),
                                extent));
}

void ScrollView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize changes the visible area and the maximum offset, so both layouts run again.
    layoutContent();
    layoutSubviews();
}

void ScrollView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A press stops any animation, so the drag starts from the offset shown now.
    if (animation_) animation_->stop();
    dragging_ = true;
    dragStartPointer_ = event->position();
    dragStartOffset_ = offset_;
}

void ScrollView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) return;
    // Computed from the press values, not step by step, so clamping at an edge adds no drift.
    // Example: start offset y 100 and pointer moved up 30 gives 130, then clamped to the content.
    applyOffset(clamped(dragStartOffset_ - (event->position() - dragStartPointer_)));
}

void ScrollView::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button during a drag does not end it.
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    // The page target is measured from the offset at the press. Without paging, the offset stays
    // where the drag left it.
    if (paging_) setContentOffset(settleTarget(dragStartOffset_), true);
}

QPointF ScrollView::settleTarget(const QPointF& start) const
{
    const auto axis = [](double from, double now, double page, double max) {
        // A view with no size on this axis keeps the current offset.
        if (page <= 0) return now;
        const double startPage = std::round(from / page);
        double target = startPage;
        const double moved = (now - startPage * page) / page;
        // Example with page 300, started at 0: now 75 gives moved 0.25, so the target is 0 +
        // ceil(0.05) = 1, which is 300. Now 50 gives 0.17, so it stays at 0. Now 400 gives 1.33,
        // so ceil(1.13) = 2, which is 600.
        if (moved > pageTurnShare) target = startPage + std::ceil(moved - pageTurnShare);
        if (moved < -pageTurnShare) target = startPage - std::ceil(-moved - pageTurnShare);
        // Clamping makes a short last page settle at the content's end.
        return std::clamp(target * page, 0.0, max);
    };
    const QPointF max = maximumContentOffset();
    return QPointF(axis(start.x(), offset_.x(), width(), max.x()), axis(start.y(), offset_.y(), height(), max.y()));
}

void ScrollView::wheelEvent(QWheelEvent* event)
{
    QPoint delta = event->angleDelta();
    // A plain vertical wheel scrolls sideways when the content only does.
    if (delta.x() == 0 && maximumContentOffset().y() == 0) delta = QPoint(delta.y(), 0);
    // A zero delta does nothing and leaves the event unaccepted.
    if (delta.isNull()) return;
    if (paging_) {
        // Each wheel event moves one page: a negative delta goes forward, a positive delta goes
        // back.
        const QPointF step(delta.x() == 0 ? 0 : (delta.x() < 0 ? width() : -width()),
                           delta.y() == 0 ? 0 : (delta.y() < 0 ? height() : -height()));
        // The current offset is snapped to the nearest page first, so a step taken between pages
        // lands on a page boundary. An axis with no size gives 0.
        const QPointF page(width() > 0 ? std::round(offset_.x() / width()) * width() : 0,
                           height() > 0 ? std::round(offset_.y() / height()) * height() : 0);
        setContentOffset(clamped(page + step), true);
    } else {
        // Without paging the move is a quarter of the delta: a standard 120-unit notch scrolls 30
        // pixels, at once.
        setContentOffset(clamped(offset_ - QPointF(delta) / 4.0));
    }
    // Accepted, so the parent does not also act on the wheel.
    event->accept();
}

} // namespace platform::ui
