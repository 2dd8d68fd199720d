/*
 * Recognises single taps by filtering the attached view's mouse events, and offers helpers to
 * attach recognisers, list them, send a synthetic tap and switch a view's mouse handling on or
 * off. addGestureRecognizer makes the view the recogniser's Qt parent and installs the recogniser
 * as the view's event filter. eventFilter then records a left-button press and, on the matching
 * release, calls the action when the release lies inside the view and within the slop of the
 * press. Switching user interaction off makes the view transparent to mouse events, and the filter
 * then passes everything on. The view's focus policy is kept in a dynamic property until
 * interaction is switched back on.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>
#include <QVariant>

namespace platform::ui {
namespace {
// Farther than this between press and release is a drag, not a tap.
constexpr int tapSlop = 10;
} // namespace

TapGestureRecognizer::TapGestureRecognizer(Action action) : action_(std::move(action)) {}

bool TapGestureRecognizer::eventFilter(QObject* watched, QEvent* event)
{
    // Events for other objects, and every event while the view is transparent to the mouse, pass
    // on untouched.
    if (watched != view_ || !isUserInteractionEnabled(*view_)) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        pressed_ = true;
        pressedAt_ = mouse->position().toPoint();
        // Returning true consumes the press, so the view's own handler never sees it.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A release with no recorded press (another button, or a press that went elsewhere) is
        // left to the view.
        if (mouse->button() != Qt::LeftButton || !pressed_) return false;
        pressed_ = false;
        const QPoint at = mouse->position().toPoint();
        // The distance is Manhattan: a press at (5,5) released at (12,9) moves 7+4 = 11, over the
        // slop of 10, so no action runs. A release outside the view's rect also ends the press
        // without one.
        if (view_->rect().contains(at) && (at - pressedAt_).manhattanLength() <= tapSlop && action_) action_(*this);
        return true;
    }
    default:
        return false;
    }
}

TapGestureRecognizer* addGestureRecognizer(QWidget& view, std::unique_ptr<TapGestureRecognizer> recognizer)
{
    // Ownership passes from the unique_ptr to the view as Qt parent, so the recogniser is deleted
    // with the view.
    TapGestureRecognizer* raw = recognizer.release();
    raw->setParent(&view);
    raw->view_ = &view;
    view.installEventFilter(raw);
    return raw;
}

std::vector<TapGestureRecognizer*> gestureRecognizers(const QWidget& view)
{
    std::vector<TapGestureRecognizer*> out;
    for (QObject* child : view.children())
        if (auto* tap = qobject_cast<TapGestureRecognizer*>(child)) out.push_back(tap);
    return out;
}

void simulateTap(QWidget& view, std::optional<QPointF> at)
{
    QWidget* top = view.window();
    QWindow* handle = top ? top->windowHandle() : nullptr;
    // With no native window handle, or while the window is hidden, there is nowhere to deliver the
    // events, so nothing is sent.
    if (!handle || !top->isVisible()) return;
    const QPointF local = at.value_or(QRectF(view.rect()).center());
    // The events go to the top-level window, so the point is converted into its coordinates; Qt
    // then routes them to whichever widget takes mouse events there.
    const QPointF inWindow = view.mapTo(top, local);
    const QPointF global = view.mapToGlobal(local);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The press reports the left button as held; the release reports no held buttons, as a
        // real release does.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, inWindow, inWindow, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    }
}

void setUserInteractionEnabled(QWidget& view, bool enabled)
{
    // A view that takes no touches cannot be focused either (no selection,
    // no typing); its own focus policy returns with the touches.
    static const char* const keptFocusPolicy = "nvxKeptFocusPolicy";
    // Returning early when nothing changes keeps a second switch-off from overwriting the kept
    // policy with NoFocus.
    if (enabled == isUserInteractionEnabled(view)) return;
    view.setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    if (!enabled) {
        view.setProperty(keptFocusPolicy, static_cast<int>(view.focusPolicy()));
        view.setFocusPolicy(Qt::NoFocus);
        view.clearFocus();
    } else if (const QVariant kept = view.property(keptFocusPolicy); kept.isValid()) {
        view.setFocusPolicy(static_cast<Qt::FocusPolicy>(kept.toInt()));
        view.setProperty(keptFocusPolicy, QVariant());
    }
}

bool isUserInteractionEnabled(const QWidget& view) { return !view.testAttribute(Qt::WA_TransparentForMouseEvents); }

} // namespace platform::ui
