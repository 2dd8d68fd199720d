#pragma once
// One row of the notice list: the title above the update date. Its content is
// the "NotiTableViewCell" form, whose layout gives the row its height (the
// title wraps). The notice list registers it under the same identifier.
// Main thread only.
#include "platform/ui/TableView.h"

#include <QLabel>
#include <QPointer>
#include <memory>

namespace Ui {
class NotiTableViewCell;
}

namespace nvxmid {

class NotiTableViewCell : public platform::ui::TableViewCell {
    Q_OBJECT
public:
    explicit NotiTableViewCell(QWidget* parent = nullptr);
    ~NotiTableViewCell() override;

    QPointer<QLabel> title_label;
    QPointer<QLabel> update_label;

private:
    std::unique_ptr<Ui::NotiTableViewCell> ui_;
};

} // namespace nvxmid
