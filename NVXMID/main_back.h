#pragma once
// The back face of the ID card: the logo of the layout and three rows of a
// caption and a value (number, department or expiry, rank or site). Its
// content is the "main_back" form, loaded when the face is created; the
// outlets point into it. The content follows the face's size. Main thread only.
#include "NVXMID/CardFace.h"
#include "platform/ui/ImageView.h"

#include <QLabel>
#include <QPointer>
#include <memory>

namespace Ui {
class main_back;
}

namespace nvxmid {

class main_back : public CardFace {
    Q_OBJECT
public:
    explicit main_back(QWidget* parent = nullptr);
    explicit main_back(const QRect& frame, QWidget* parent = nullptr);
    ~main_back() override;

    QPointer<platform::ui::ImageView> back_airline_img;
    QPointer<QLabel> back_sabun;
    QPointer<QLabel> back_sabun_txt;
    QPointer<QLabel> back_department;
    QPointer<QLabel> back_department_text;
    QPointer<QLabel> back_rank;
    QPointer<QLabel> back_rank_text;

    // Loads the form into the face, connects the outlets and sets the fonts.
    virtual void loadFromNib();

private:
    std::unique_ptr<Ui::main_back> ui_;
};

} // namespace nvxmid
