/*
 * Builds the card's front face: both constructors end in loadFromNib, which sets up the generated
 * form on a new widget, points the four public outlets at its photo, name and title widgets, and
 * hands that widget to the face as its content.
 */
#include "NVXMID/main_front.h"

#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "ui_main_front.h"

namespace nvxmid {

main_front::main_front(QWidget* parent) : main_front(QRect(), parent) {}

main_front::main_front(const QRect& frame, QWidget* parent) : CardFace(parent)
{
    setGeometry(frame);
    loadFromNib();
}

main_front::~main_front() = default;

void main_front::loadFromNib()
{
    ui_ = std::make_unique<Ui::main_front>();
    auto* view = new QWidget;
    platform::ui::setUpForm(*ui_, view);
    profile_img = ui_->profile_img;
    profile_name = ui_->profile_name;
    title_img = ui_->title_img;
    title_label = ui_->title_label;

    // When the named font can't be loaded, both labels keep the font the form gave them.
    if (const auto font = platform::ui::fontNamed(QStringLiteral("NorvaneSansApp-Bold"), 22))
        for (QLabel* label : {profile_name.data(), title_label.data()}) label->setFont(*font);

    setContent(view);
}

} // namespace nvxmid
