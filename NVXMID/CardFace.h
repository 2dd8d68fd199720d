#pragma once
// What both faces of the ID card share: the view loaded from the face's form
// is put into the face and keeps filling it as the face is resized.
// Main thread only.
#include <QPointer>
#include <QWidget>

namespace nvxmid {

class CardFace : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Adds the form's view as the face's content, sized to the face's bounds.
    void setContent(QWidget* view);
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> content_;
};

} // namespace nvxmid
