/*
 * Builds a parking-charge row from its form. It exposes the form's check box and four labels as
 * public pointers and gives the labels the app font when that font can be found.
 */
#include "NVXMID/CostViewCell.h"

#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "ui_CostViewCell.h"

namespace nvxmid {

CostViewCell::CostViewCell(QWidget* parent)
    : platform::ui::TableViewCell(parent), ui_(std::make_unique<Ui::CostViewCell>())
{
    platform::ui::setUpForm(*ui_, this);
    // These are QPointers, so they read as null once the form's widgets are destroyed.
    checkBox = ui_->checkBox;
    monthLabel = ui_->monthLabel;
    usedDayLabel = ui_->usedDayLabel;
    parkingAreaLabel = ui_->parkingAreaLabel;
    costLabel = ui_->costLabel;
    // If the named font is unavailable, the labels keep the form's own fonts.
    if (const auto font = platform::ui::fontNamed(QStringLiteral("NorvaneSansApp-Regular"), 14))
        for (QLabel* label : {ui_->monthLabel, ui_->usedDayLabel, ui_->parkingAreaLabel, ui_->costLabel})
            label->setFont(*font);
}

CostViewCell::~CostViewCell() = default;

void CostViewCell::setIsTouched(std::optional<bool> touched)
{
    isTouched_ = touched;
    if (checkBox) checkBox->setImageName(touched.value_or(false) ? QStringLiteral("checkbox_checked")
                                                                 : QStringLiteral("checkbox"));
}

} // namespace nvxmid
