#include "NVXMID/NotiTableViewCell.h"

#include "ui_NotiTableViewCell.h"

namespace nvxmid {

NotiTableViewCell::NotiTableViewCell(QWidget* parent)
    : platform::ui::TableViewCell(parent), ui_(std::make_unique<Ui::NotiTableViewCell>())
{
    ui_->setupUi(this);
    title_label = ui_->title_label;
    update_label = ui_->update_label;
}

NotiTableViewCell::~NotiTableViewCell() = default;

} // namespace nvxmid
