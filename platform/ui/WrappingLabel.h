#pragma once
// A label for a text of several lines in the phone's manner: plain text
// wrapped at word boundaries, and inside a word when the word is wider than
// a line (a long address), so that nothing runs past its right edge. Its
// height for a width is that of all its lines, so a layout gives it exactly
// the room it draws in. Given less, it draws the whole lines that fit from
// the top, the last of them ending in an ellipsis: a text is never cut at
// its start or through a line. Line breaks in the text start new lines.
// Main thread.
#include <QLabel>
#include <QStringList>

class QTextLayout;

namespace platform::ui {

class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The lines it draws at its present size, top to bottom; the last ends in
    // an ellipsis when the text goes on beyond it.
    QStringList displayedLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the text goes, inside frame, contents margins and margin.
    QRect textRect() const;
    // Room around the text, both sides together.
    QSize overhead() const;
    // Lays the text out in lines of `width`; returns the height of them all.
    qreal layOut(QTextLayout& layout, qreal width) const;
    // How many lines of `layout` are drawn in `height`, the last one elided
    // when fewer than all.
    static int linesThatFit(const QTextLayout& layout, qreal height);
    QString elidedLine(const QTextLayout& layout, int line, qreal width) const;
};

} // namespace platform::ui
