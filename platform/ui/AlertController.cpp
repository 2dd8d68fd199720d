/*
 * Builds an alert screen in code. The constructor sets it to present over full screen with a
 * cross-dissolve, addAction collects actions, and loadView turns title, message and actions into a
 * rounded panel of labels and flat buttons. Each button remembers its action's index, and a tap
 * copies that action, dismisses the alert and then runs the handler. paintEvent darkens the whole
 * view so the screen beneath shows through dimmed.
 */
#include "platform/ui/AlertController.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace platform::ui {
namespace {
// The alert style's panel has this fixed width; an action sheet instead spans the view minus
// sheetMargin on each side.
constexpr int alertWidth = 270;
constexpr int sheetMargin = 8;
// Black at alpha 102 of 255, about 40% opaque, painted over the full view.
const QColor dimming(0, 0, 0, 102);
} // namespace

AlertController::AlertController(QString title, QString message, Style preferredStyle)
    : title_(std::move(title)), message_(std::move(message)), style_(preferredStyle)
{
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
}

AlertController::~AlertController() = default;

void AlertController::addAction(AlertAction action) { actions_.push_back(std::move(action)); }

QAbstractButton* AlertController::button(const QString& title) const
{
    // buttons_ stays empty until loadView, so before then nothing is found; index i pairs action
    // and button because loadView pushes one button per action in the same order.
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (actions_[i].title() == title) return buttons_[i];
    return nullptr;
}

void AlertController::loadView()
{
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("alertPanel"));
    // The destructive and cancel rules match the dynamic properties set on each button below, so
    // colour and weight follow the action's style.
    panel->setStyleSheet(QStringLiteral("#alertPanel { background: rgb(242, 242, 242); border-radius: 14px; }"
                                        "QPushButton { border: none; padding: 11px; font-size: 17px;"
                                        " color: rgb(0, 122, 255); }"
                                        "QPushButton[destructive=\"true\"] { color: rgb(255, 59, 48); }"
                                        "QPushButton[cancel=\"true\"] { font-weight: bold; }"));
    auto* content = new QVBoxLayout(panel);
    content->setContentsMargins(0, 19, 0, 0);
    content->setSpacing(4);

    auto addLabel = [&](const QString& text, bool bold) {
        // An empty title or message adds no label, so an alert with only a message has no gap
        // above it.
        if (text.isEmpty()) return;
        auto* label = new QLabel(panel);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setContentsMargins(16, 0, 16, 0);
        QFont font = label->font();
        font.setBold(bold);
        label->setFont(font);
        content->addWidget(label);
    };
    addLabel(title_, true);
    addLabel(message_, false);
    content->addSpacing(15);

    // Two actions of an alert sit side by side; otherwise they stack.
    const bool sideBySide = style_ == Style::Alert && actions_.size() == 2;
    QBoxLayout* row = sideBySide ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    row->setSpacing(0);
    content->addLayout(row);
    for (size_t i = 0; i < actions_.size(); ++i) {
        auto* button = new QPushButton(actions_[i].title(), panel);
        button->setFlat(true);
        button->setProperty("destructive", actions_[i].style() == AlertAction::Style::Destructive);
        button->setProperty("cancel", actions_[i].style() == AlertAction::Style::Cancel);
        // Capturing the index rather than the action keeps actions_ the one copy of each action.
        connect(button, &QPushButton::clicked, this, [this, i] { tapped(i); });
        row->addWidget(button);
        buttons_.push_back(button);
    }

    auto* outer = new QVBoxLayout(this);
    if (style_ == Style::Alert) {
        panel->setFixedWidth(alertWidth);
        outer->addStretch();
        outer->addWidget(panel, 0, Qt::AlignHCenter);
        outer->addStretch();
    } else {
        // The stretch above pushes the sheet to the bottom, and its bottom margin is 8 + 26 = 34
        // against 8 on the other sides.
        outer->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin + 26);
        outer->addStretch();
        outer->addWidget(panel);
    }
}

void AlertController::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), dimming);
}

void AlertController::tapped(size_t index)
{
    // The handler runs once the alert is down, so it may present from the
    // screen beneath; copy it, since dismissal deletes this object later.
    const AlertAction action = actions_.at(index);
    dismiss(false);
    if (action.handler()) action.handler()(action);
}

} // namespace platform::ui
