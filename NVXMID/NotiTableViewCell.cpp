/*
 * Builds a notice row from its form and keeps pointers to the title and date labels that the
 * notice list fills.
 */
#include "NVXMID/NotiTableViewCell.h"

#include "platform/ui/Form.h"
#include "ui_NotiTableViewCell.h"

namespace nvxmid {

NotiTableViewCell::NotiTableViewCell(QWidget* parent)
    : platform::ui::TableViewCell(parent), ui_(std::make_unique<Ui::NotiTableViewCell>())
{
    platform::ui::setUpForm(*ui_, this);
    title_label = ui_->title_label;
    update_label = ui_->update_label;
}

NotiTableViewCell::~NotiTableViewCell() = default;

} // namespace nvxmid
