#pragma once
// The front face of the ID card: photo, name, and the title band of the
// employee or partner layout. Its content is the "main_front" form, loaded
// when the face is created; the outlets point into it. The content follows
// the face's size. Main thread only.
#include "NVXMID/CardFace.h"
#include "platform/ui/ImageView.h"

#include <QLabel>
#include <QPointer>
#include <memory>

namespace Ui {
class main_front;
}

namespace nvxmid {

class main_front : public CardFace {
    Q_OBJECT
public:
    explicit main_front(QWidget* parent = nullptr);
    explicit main_front(const QRect& frame, QWidget* parent = nullptr);
    ~main_front() override;

    QPointer<platform::ui::ImageView> profile_img;
    QPointer<QLabel> profile_name;
    QPointer<platform::ui::ImageView> title_img;
    QPointer<QLabel> title_label;

    // Loads the form into the face, connects the outlets and sets the fonts.
    virtual void loadFromNib();

private:
    std::unique_ptr<Ui::main_front> ui_;
};

} // namespace nvxmid
