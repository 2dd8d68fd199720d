#include "platform/ui/Form.h"

#include <QLabel>

namespace platform::ui {

void showPlainTextInLabels(QWidget& view)
{
    for (QLabel* label : view.findChildren<QLabel*>())
        if (label->textFormat() == Qt::AutoText) label->setTextFormat(Qt::PlainText);
}

} // namespace platform::ui
