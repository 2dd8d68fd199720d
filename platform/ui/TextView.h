#pragma once
// A scrollable text view in the phone's manner: plain text in one font and
// colour, editable or not. Main thread.
#include <QTextEdit>

namespace platform::ui {

class TextView : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(bool editable READ isEditable WRITE setEditable)
public:
    explicit TextView(QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    void setText(const QString& text) { setPlainText(text); }
    bool isEditable() const { return !isReadOnly(); }
    void setEditable(bool editable) { setReadOnly(!editable); }
    void setTextColor(const QColor& color);
};

} // namespace platform::ui
