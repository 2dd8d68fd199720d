#include "platform/ui/Form.h"

#include "platform/ui/WrappingLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>

namespace platform::ui {
namespace {

// Where a label draws its text.
QRect textRect(const QLabel& label)
{
    const int margin = label.margin();
    return label.contentsRect().adjusted(margin, margin, -margin, -margin);
}

// A line break of any kind (CR LF counts as one).
const QRegularExpression& lineBreaks()
{
    static const QRegularExpression breaks(QStringLiteral(R"(\r\n|[\n\r\v\f\x{85}\x{2028}\x{2029}])"));
    return breaks;
}

// Plain one-line text without a frame or picture.
bool isOneLine(const QLabel& label)
{
    return label.textFormat() == Qt::PlainText && !label.wordWrap() && label.frameShape() == QFrame::NoFrame &&
           label.pixmap().isNull();
}

// The label draws its text itself unless the text must be shown otherwise:
// a one-line label whose text holds a line break or does not fit.
bool drawnHere(const QLabel& label)
{
    if (!isOneLine(label)) return false;
    const QString text = label.text();
    return text.contains(lineBreaks()) || label.fontMetrics().horizontalAdvance(text) > textRect(label).width();
}

// Paints a one-line label's text in place of the label's own painting.
class EndElision : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint) return false;
        auto* label = qobject_cast<QLabel*>(watched);
        if (!label || !drawnHere(*label)) return false;
        QPainter painter(label);
        label->style()->drawItemText(&painter, textRect(*label),
                                     QStyle::visualAlignment(label->layoutDirection(), label->alignment()),
                                     label->palette(), label->isEnabled(), displayedText(*label),
                                     label->foregroundRole());
        return true;
    }
};

} // namespace

void applyLabelDefaults(QWidget& view)
{
    // Lives as long as the process; labels of every form share it.
    static auto* elision = new EndElision;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->textFormat() == Qt::AutoText) label->setTextFormat(Qt::PlainText);
        label->removeEventFilter(elision);
        label->installEventFilter(elision);
    }
}

QString replaceLineBreaks(const QString& text, const QString& with)
{
    QString out = text;
    return out.replace(lineBreaks(), with);
}

QString displayedText(const QLabel& label)
{
    if (const auto* wrapping = qobject_cast<const WrappingLabel*>(&label))
        return wrapping->displayedLines().join(QLatin1Char('\n'));
    if (!drawnHere(label)) return label.text();
    const QString line = replaceLineBreaks(label.text(), QStringLiteral(" "));
    return label.fontMetrics().elidedText(line, Qt::ElideRight, textRect(label).width());
}

} // namespace platform::ui
