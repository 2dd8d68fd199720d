#pragma once
// A single-tap recogniser on a view: a press and release of the primary
// button inside the view, without dragging, calls its action with the
// recogniser as sender. Views that let touches pass through (image views,
// labels) must have user interaction switched on first, as on the phone.
// Main thread.
//
//   auto* tap = platform::ui::addGestureRecognizer(
//       *menuView, std::make_unique<TapGestureRecognizer>([this](auto& sender) { LoginClick(sender); }));
//   platform::ui::setUserInteractionEnabled(*menuView, true);
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::ui {

class TapGestureRecognizer : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void(TapGestureRecognizer& sender)>;

    explicit TapGestureRecognizer(Action action);

    // The view it is attached to; none before.
    QWidget* view() const { return view_; }
    int numberOfTapsRequired() const { return 1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend TapGestureRecognizer* addGestureRecognizer(QWidget& view, std::unique_ptr<TapGestureRecognizer> recognizer);
    Action action_;
    QPointer<QWidget> view_;
    bool pressed_ = false;
    QPoint pressedAt_;
};

// Attaches `recognizer` to `view`, which owns it from then on. Returns it.
TapGestureRecognizer* addGestureRecognizer(QWidget& view, std::unique_ptr<TapGestureRecognizer> recognizer);
// The recognisers attached to `view`, oldest first.
std::vector<TapGestureRecognizer*> gestureRecognizers(const QWidget& view);

// A tap as the user makes it: a press and release of the primary button at
// `at` in `view`'s coordinates (its centre by default), delivered through
// the view's window, so it reaches whatever takes touches there. For tests
// and guided screenshot walks; nothing happens while the window is not shown.
void simulateTap(QWidget& view, std::optional<QPointF> at = std::nullopt);

// Whether `view` receives touches (mouse events) itself; off, they reach
// the view beneath.
void setUserInteractionEnabled(QWidget& view, bool enabled);
bool isUserInteractionEnabled(const QWidget& view);

} // namespace platform::ui
