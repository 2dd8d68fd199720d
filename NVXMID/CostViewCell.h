#pragma once
// One row of the parking charges: a check box, then the month, the days
// parked, the car park and the charge. Its content is the "CostViewCell"
// form, whose layout gives the row its height. The parking screen registers
// it under the same identifier. Main thread only.
#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"

#include <QLabel>
#include <QPointer>
#include <memory>
#include <optional>

namespace Ui {
class CostViewCell;
}

namespace nvxmid {

class CostViewCell : public platform::ui::TableViewCell {
    Q_OBJECT
public:
    explicit CostViewCell(QWidget* parent = nullptr);
    ~CostViewCell() override;

    QPointer<platform::ui::ImageView> checkBox;
    QPointer<QLabel> monthLabel;
    QPointer<QLabel> usedDayLabel;
    QPointer<QLabel> parkingAreaLabel;
    QPointer<QLabel> costLabel;

    // Absent until first assigned. Every assignment sets the check box:
    // "checkbox_checked" for true, "checkbox" otherwise.
    std::optional<bool> isTouched() const { return isTouched_; }
    void setIsTouched(std::optional<bool> touched);

private:
    std::unique_ptr<Ui::CostViewCell> ui_;
    std::optional<bool> isTouched_;
};

} // namespace nvxmid
