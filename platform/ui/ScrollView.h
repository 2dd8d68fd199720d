#pragma once
// A scrolling view in the phone's manner: its subviews live on a content
// plane of contentSize(), of which the view shows the part at
// contentOffset(). Dragging (or the wheel) moves the offset within the
// content; with paging on, a drag settles on a whole page (one view width or
// height). Every change of the offset, from the user or from code, tells the
// delegate. Main thread.
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

class QVariantAnimation;

namespace platform::ui {

class ScrollView;

// What a scroll view's owner implements to follow it; the default does nothing.
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& scrollView);
};

class ScrollView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool pagingEnabled READ isPagingEnabled WRITE setPagingEnabled)
public:
    explicit ScrollView(QWidget* parent = nullptr);
    ~ScrollView() override;

    // Not owned; the delegate must outlive the view or unset itself.
    ScrollViewDelegate* delegate() const { return delegate_; }
    void setDelegate(ScrollViewDelegate* delegate) { delegate_ = delegate; }

    // The view's place in its parent, and its own coordinate space: the
    // content offset as origin, the view's size.
    QRectF frame() const { return QRectF(geometry()); }
    QRectF bounds() const { return QRectF(offset_, QSizeF(size())); }

    QSizeF contentSize() const { return contentSize_; }
    void setContentSize(const QSizeF& size);

    QPointF contentOffset() const { return offset_; }
    // Moves the content (not limited to the content's extent, as on the
    // phone when set from code); animated, the move eases in over a short
    // time where animations run (see ViewController.h).
    void setContentOffset(const QPointF& offset, bool animated = false);

    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool enabled) { paging_ = enabled; }

    // Puts `view` on the content plane at its current geometry (content
    // coordinates) and shows it.
    void addSubview(QWidget* view);
    // The content plane, parent of every subview.
    QWidget* contentView() const { return content_; }

    // The offsets the user can reach: 0 to contentSize - view size, each axis.
    QPointF maximumContentOffset() const;

protected:
    // Places subviews for the current offset and size: called after every
    // change of either, before the delegate hears of a scroll. Does nothing
    // here; subclasses that keep only what is in view use it.
    virtual void layoutSubviews() {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyOffset(const QPointF& offset);
    QPointF clamped(const QPointF& offset) const;
    // The page offset a drag that started at `start` settles on.
    QPointF settleTarget(const QPointF& start) const;
    void layoutContent();

    ScrollViewDelegate* delegate_ = nullptr;
    QWidget* content_;
    QSizeF contentSize_{0, 0};
    QPointF offset_;
    bool paging_ = false;
    bool dragging_ = false;
    QPointF dragStartPointer_;
    QPointF dragStartOffset_;
    QPointer<QVariantAnimation> animation_;
};

} // namespace platform::ui
