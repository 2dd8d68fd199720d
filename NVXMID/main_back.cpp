/*
 * Builds the card's back face. Both constructors end in loadFromNib, which sets the form up on a
 * fresh widget, copies its labels into the outlets, applies the fonts and hands the widget to
 * setContent.
 */
#include "NVXMID/main_back.h"

#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "ui_main_back.h"

namespace nvxmid {

// The default constructor delegates with an empty rectangle, so the size comes later from the
// caller or the layout.
main_back::main_back(QWidget* parent) : main_back(QRect(), parent) {}

main_back::main_back(const QRect& frame, QWidget* parent) : CardFace(parent)
{
    setGeometry(frame);
    loadFromNib();
}

main_back::~main_back() = default;

void main_back::loadFromNib()
{
    ui_ = std::make_unique<Ui::main_back>();
    auto* view = new QWidget;
    platform::ui::setUpForm(*ui_, view);
    back_airline_img = ui_->back_airline_img;
    back_sabun = ui_->back_sabun;
    back_sabun_txt = ui_->back_sabun_txt;
    back_department = ui_->back_department;
    back_department_text = ui_->back_department_text;
    back_rank = ui_->back_rank;
    back_rank_text = ui_->back_rank_text;

    const auto caption = platform::ui::fontNamed(QStringLiteral("NorvaneSansApp-Regular"), 16);
    const auto value = platform::ui::fontNamed(QStringLiteral("NorvaneSansApp-Regular"), 20);
    // Row by row: number, rank, department.
    const std::pair<QLabel*, QLabel*> rows[] = {
        {back_sabun, back_sabun_txt}, {back_rank, back_rank_text}, {back_department, back_department_text}};
    // A font that fontNamed cannot give leaves the form's own font on that label.
    for (const auto& [captionLabel, valueLabel] : rows) {
        if (caption) captionLabel->setFont(*caption);
        if (value) valueLabel->setFont(*value);
    }
    if (const auto small = platform::ui::fontNamed(QStringLiteral("NorvaneSansApp-Light"), 12))
        ui_->notice->setFont(*small);

    setContent(view);
}

} // namespace nvxmid
