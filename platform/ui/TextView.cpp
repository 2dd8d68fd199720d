/*
 * Wraps QTextEdit as a plain-text view whose editable and selectable flags decide how the mouse
 * behaves. While the view is read-only and not selectable, the mouse overrides take over: a
 * left-button drag scrolls the vertical scroll bar, and double clicks are swallowed. In every
 * other state, mouse events go to QTextEdit.
 */
#include "platform/ui/TextView.h"

#include <QMouseEvent>
#include <QScrollBar>

namespace platform::ui {

TextView::TextView(QWidget* parent) : QTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(false);
}

void TextView::setEditable(bool editable)
{
    setReadOnly(!editable);
    applyInteraction();
}

void TextView::setSelectable(bool selectable)
{
    selectable_ = selectable;
    applyInteraction();
}

void TextView::applyInteraction()
{
    // Editable wins: while the view is editable, the selectable flag is only stored, and it takes
    // effect once editing is switched off.
    if (!isReadOnly()) return; // an editable view keeps the editor's interaction
    setTextInteractionFlags(selectable_ ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                        : Qt::NoTextInteraction);
    if (!selectable_) textCursor().clearSelection();
}

void TextView::setTextColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

void TextView::mousePressEvent(QMouseEvent* event)
{
    if (!dragScrolls() || event->button() != Qt::LeftButton) return QTextEdit::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    dragging_ = true;
    dragStart_ = event->position();
    dragStartValue_ = verticalScrollBar()->value();
    event->accept();
}

void TextView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragScrolls()) return QTextEdit::mouseMoveEvent(event);
    // Dragging down 30 pixels from a start value of 100 sets the bar to 70, so the text follows
    // the pointer; the scroll bar clamps the value to its range.
    if (dragging_) verticalScrollBar()->setValue(dragStartValue_ - qRound(event->position().y() - dragStart_.y()));
    event->accept();
}

void TextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragScrolls()) return QTextEdit::mouseReleaseEvent(event);
    dragging_ = false;
    event->accept();
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!dragScrolls()) return QTextEdit::mouseDoubleClickEvent(event);
    event->accept();
}

} // namespace platform::ui
