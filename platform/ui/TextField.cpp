#include "platform/ui/TextField.h"

#include "platform/ui/ViewController.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

namespace platform::ui {
namespace {
// A picker's height on the phone, for input views that state none.
constexpr int defaultSheetHeight = 216;
} // namespace

bool TextFieldDelegate::textFieldShouldReturn(TextField&) { return true; }

TextField::TextField(QWidget* parent) : QLineEdit(parent) {}

TextField::~TextField()
{
    if (host_) host_->removeEventFilter(this);
    delete inputView_;
}

void TextField::setInputView(std::unique_ptr<QWidget> view)
{
    const bool showing = host_ != nullptr;
    hideSheet();
    delete inputView_;
    inputView_ = view.release();
    if (inputView_) inputView_->setParent(this); // hidden until the field takes the input
    // With an input view the keyboard never comes up, so typing changes nothing.
    setReadOnly(inputView_ != nullptr);
    if (showing) showSheet();
}

bool TextField::becomeFirstResponder()
{
    if (!isEnabled()) return false;
    firstResponder_ = true;
    setFocus(Qt::OtherFocusReason);
    showSheet();
    return true;
}

bool TextField::resignFirstResponder()
{
    firstResponder_ = false;
    hideSheet();
    clearFocus();
    return true;
}

QRect TextField::inputViewFrame() const { return host_ && inputView_ ? inputView_->geometry() : QRect(); }

QWidget* TextField::sheetHost() const
{
    // The screen holding the field, so that a screen presented over it
    // covers its sheet too; a field on no screen uses its window.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<ViewController*>(w)) return w;
    return window() == this ? nullptr : window();
}

void TextField::showSheet()
{
    if (!inputView_ || host_) return;
    QWidget* host = sheetHost();
    if (!host) return;
    host_ = host;
    inputView_->setParent(host);
    host->installEventFilter(this);
    placeSheet();
    inputView_->show();
    inputView_->raise();
}

void TextField::hideSheet()
{
    if (host_) host_->removeEventFilter(this);
    host_ = nullptr;
    if (!inputView_) return;
    inputView_->setParent(this); // which hides it
}

void TextField::placeSheet()
{
    if (!host_ || !inputView_) return;
    const int hinted = inputView_->sizeHint().height();
    const int height = std::min(hinted > 0 ? hinted : defaultSheetHeight, host_->height());
    inputView_->setGeometry(0, host_->height() - height, host_->width(), height);
}

void TextField::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !firstResponder_) becomeFirstResponder();
    QLineEdit::mousePressEvent(event);
}

void TextField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (firstResponder_ && delegate_) delegate_->textFieldShouldReturn(*this);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool TextField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_ && event->type() == QEvent::Resize) placeSheet();
    return QLineEdit::eventFilter(watched, event);
}

} // namespace platform::ui
