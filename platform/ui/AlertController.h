#pragma once
// An alert: a title, a message and a row of action buttons in a panel over
// a dimmed window (alert style: centred; action-sheet style: at the bottom),
// presented like any screen (over full screen, so the screen beneath stays
// drawn). Tapping a button takes the alert down and then runs that action's
// handler. Main thread only.
//
//   auto alert = std::make_unique<AlertController>("Title", "Message");
//   alert->addAction(AlertAction("OK", AlertAction::Style::Default, [](const AlertAction&) { ... }));
//   screen->present(std::move(alert), false);
#include "platform/ui/ViewController.h"

#include <QString>
#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;

namespace platform::ui {

class AlertAction {
public:
    enum class Style { Default, Cancel, Destructive };
    using Handler = std::function<void(const AlertAction&)>;

    AlertAction(QString title, Style style, Handler handler = {})
        : title_(std::move(title)), style_(style), handler_(std::move(handler))
    {
    }

    const QString& title() const { return title_; }
    Style style() const { return style_; }
    const Handler& handler() const { return handler_; }

private:
    QString title_;
    Style style_;
    Handler handler_;
};

class AlertController : public ViewController {
    Q_OBJECT
public:
    enum class Style { Alert, ActionSheet };

    AlertController(QString title, QString message, Style preferredStyle = Style::Alert);
    ~AlertController() override;

    const QString& title() const { return title_; }
    const QString& message() const { return message_; }
    Style preferredStyle() const { return style_; }

    // Actions keep the order they were added in. Add them before presenting.
    void addAction(AlertAction action);
    const std::vector<AlertAction>& actions() const { return actions_; }

    // The button of the first action with this title once the view has
    // loaded; null otherwise. Clicking it is the user's tap.
    QAbstractButton* button(const QString& title) const;

    void loadView() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tapped(size_t index);

    QString title_;
    QString message_;
    Style style_;
    std::vector<AlertAction> actions_;
    std::vector<QAbstractButton*> buttons_;
};

} // namespace platform::ui
