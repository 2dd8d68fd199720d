#include "platform/ui/Form.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace platform::ui {
namespace {

// Where a label draws its text.
QRect textRect(const QLabel& label)
{
    const int margin = label.margin();
    return label.contentsRect().adjusted(margin, margin, -margin, -margin);
}

// The label draws its text itself unless that text is elided; only plain
// one-line text without a frame or picture is elided here.
bool elides(const QLabel& label)
{
    return label.textFormat() == Qt::PlainText && !label.wordWrap() && label.frameShape() == QFrame::NoFrame &&
           label.pixmap().isNull() && !label.text().contains(QLatin1Char('\n')) &&
           label.fontMetrics().horizontalAdvance(label.text()) > textRect(label).width();
}

// Paints a label's elided text in place of the label's own painting.
class EndElision : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint) return false;
        auto* label = qobject_cast<QLabel*>(watched);
        if (!label || !elides(*label)) return false;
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

QString displayedText(const QLabel& label)
{
    if (!elides(label)) return label.text();
    return label.fontMetrics().elidedText(label.text(), Qt::ElideRight, textRect(label).width());
}

} // namespace platform::ui
