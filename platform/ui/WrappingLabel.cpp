/*
 * Measures and draws a plain-text QLabel through QTextLayout instead of QLabel's own rendering.
 * layOut is the one routine that breaks the text into lines for a given width. heightForWidth and
 * sizeHint use it to measure, while paintEvent and displayedLines use it together with
 * linesThatFit and elidedLine, so what is reported matches what is painted. Each call builds a
 * fresh layout from the current text, font and alignment; nothing is cached between calls.
 */
#include "platform/ui/WrappingLabel.h"

#include "platform/ui/Form.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace platform::ui {
namespace {

// A natural width for the size hint: about this many average characters.
constexpr int preferredCharacters = 40;

} // namespace

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent)
{
    // Plain text, word wrap and height-for-width in the size policy, so that layouts ask
    // heightForWidth for the height.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrappingLabel::overhead() const
{
    const QRect inside = contentsRect();
    // contentsRect already leaves out the frame and contents margins; margin() is added twice
    // because it lies on both sides.
    return QSize(width() - inside.width() + 2 * margin(), height() - inside.height() + 2 * margin());
}

QRect WrappingLabel::textRect() const
{
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

qreal WrappingLabel::layOut(QTextLayout& layout, qreal width) const
{
    // The layout breaks lines at Unicode line separators only.
    layout.setText(replaceLineBreaks(text(), QString(QChar::LineSeparator)));
    layout.setFont(font());
    // Only the horizontal alignment goes into the layout, mapped to left or right by the layout
    // direction; vertical placement is left to paintEvent.
    QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width is kept at 1 or more, so a label squeezed to nothing still gets lines instead
        // of a zero-width layout.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

int WrappingLabel::linesThatFit(const QTextLayout& layout, qreal height)
{
    int fit = 0;
    while (fit < layout.lineCount() && layout.lineAt(fit).rect().bottom() <= height + 0.5) ++fit;
    // Even a label lower than one line shows the first.
    return std::max(fit, std::min(1, layout.lineCount()));
}

QString WrappingLabel::elidedLine(const QTextLayout& layout, int line, qreal width) const
{
    // The rest of the text from this line on, on one line, cut to the width.
    QString rest = layout.text().mid(layout.lineAt(line).textStart());
    rest.replace(QChar::LineSeparator, QLatin1Char(' '));
    // Cut on the right with an ellipsis, at the width rounded down to whole pixels.
    return fontMetrics().elidedText(rest, Qt::ElideRight, static_cast<int>(width));
}

int WrappingLabel::heightForWidth(int width) const
{
    // An empty label keeps the height of one line so that it does not collapse.
    if (text().isEmpty()) return overhead().height() + fontMetrics().height();
    QTextLayout layout;
    // The fractional text height is rounded up so the last line is never clipped.
    return overhead().height() + static_cast<int>(std::ceil(layOut(layout, width - overhead().width())));
}

QSize WrappingLabel::sizeHint() const
{
    const int natural = fontMetrics().horizontalAdvance(replaceLineBreaks(text(), QStringLiteral(" ")));
    // The natural width is the text on one line, capped at 40 average characters: with an average
    // of 7 pixels, a long text asks for 280 plus overhead.
    const int width = std::min(natural, preferredCharacters * fontMetrics().averageCharWidth()) + overhead().width();
    return QSize(width, heightForWidth(width));
}

QSize WrappingLabel::minimumSizeHint() const
{
    // Any width holds a character a line; the height follows the width.
    return QSize(fontMetrics().maxWidth() + overhead().width(), fontMetrics().height() + overhead().height());
}

QStringList WrappingLabel::displayedLines() const
{
    const QRect rect = textRect();
    QTextLayout layout;
    layOut(layout, rect.width());
    // With empty text the layout has no lines, shown is 0 and the list stays empty.
    const int shown = linesThatFit(layout, rect.height());
    QStringList lines;
    for (int i = 0; i < shown; ++i) {
        const QTextLine line = layout.lineAt(i);
        lines << layout.text().mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator);
    }
    // When lines remain beyond the last shown one, it is replaced by the rest of the text elided,
    // as paintEvent draws it.
    if (shown < layout.lineCount()) lines.last() = elidedLine(layout, shown - 1, rect.width());
    return lines;
}

void WrappingLabel::paintEvent(QPaintEvent*)
{
    const QRect rect = textRect();
    QTextLayout layout;
    const qreal height = layOut(layout, rect.width());
    const int shown = linesThatFit(layout, rect.height());
    const bool whole = shown == layout.lineCount();
    // A text that fits sits where the alignment puts it; one that does not
    // starts at the top.
    qreal top = rect.top();
    // Example: a text 34 high, vertically centred in a rect 100 high, starts 33 below the top.
    if (whole && (alignment() & Qt::AlignVCenter)) top += (rect.height() - height) / 2;
    if (whole && (alignment() & Qt::AlignBottom)) top += rect.height() - height;

    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // When the text is cut, all but the last shown line are drawn here; that last one is drawn
    // below as elided text.
    for (int i = 0; i < (whole ? shown : shown - 1); ++i)
        layout.lineAt(i).draw(&painter, QPointF(rect.left(), top));
    if (whole) return;
    const QTextLine last = layout.lineAt(shown - 1);
    const QRect lineRect(rect.left(), static_cast<int>(top + last.y()), rect.width(),
                         static_cast<int>(std::ceil(last.height())));
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
    // drawText aligns to the top of the line's own rect with the layout's horizontal alignment, so
    // the elided line lines up with those above it.
    painter.drawText(lineRect, static_cast<int>(horizontal | Qt::AlignTop),
                     elidedLine(layout, shown - 1, rect.width()));
}

} // namespace platform::ui
