/*
 * Puts a form's view inside a card face and keeps it filling the face's rectangle.
 */
#include "NVXMID/CardFace.h"

namespace nvxmid {

void CardFace::setContent(QWidget* view)
{
    view->setGeometry(rect());
    view->setParent(this);
    view->show();
    content_ = view;
}

void CardFace::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
}

} // namespace nvxmid
