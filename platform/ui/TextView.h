#pragma once
// A scrollable text view in the phone's manner: plain text in one font and
// colour, editable or not, selectable or not. A view that is neither still
// scrolls: by wheel, by dragging its text and by the keys that page and move.
// Main thread.
#include <QPointF>
#include <QTextEdit>

namespace platform::ui {

class TextView : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool editable READ isEditable WRITE setEditable)
    Q_PROPERTY(bool selectable READ isSelectable WRITE setSelectable)
public:
    explicit TextView(QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    void setText(const QString& text) { setPlainText(text); }
    bool isEditable() const { return !isReadOnly(); }
    void setEditable(bool editable);
    // Whether the text can be selected (and copied) when it is not editable.
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable);
    void setTextColor(const QColor& color);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Neither editable nor selectable: a drag scrolls instead of selecting.
    bool dragScrolls() const { return isReadOnly() && !selectable_; }
    void applyInteraction();

    bool selectable_ = true;
    bool dragging_ = false;
    QPointF dragStart_;
    int dragStartValue_ = 0;
};

} // namespace platform::ui
