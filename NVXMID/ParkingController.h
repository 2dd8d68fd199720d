#pragma once
// The parking screen, the main storyboard's "parkingVC": the signed-in
// employee's registered cars and their monthly parking charges. While it
// loads it asks the gateway for the cars, shows the first in a text field
// whose input is a picker of all of them, and asks for that car's charges,
// which fill a table. Each car chosen in the picker asks for its charges
// again and adds them below the rows already there; nothing is ever removed.
// Back presents a new menu; nothing is dismissed.
//
// The presenting menu sets apigeeToken (GatewayTokenHolder) before the view
// loads; without it no request is sent. Main thread only: requests start
// there and their answers arrive there, tied to the screen (dropped when it
// is gone first).
#include "NVXMID/CostInfo.h"
#include "NVXMID/GatewayTokenHolder.h"
#include "NVXMID/ParkingInfo.h"
#include "NVXMID/URLList.h"
#include "platform/http/HttpClient.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>

namespace Ui {
class ParkingController;
}

namespace nvxmid {

class ParkingController : public platform::ui::ViewController,
                          public GatewayTokenHolder,
                          public platform::ui::TextFieldDelegate,
                          public platform::ui::PickerViewDelegate,
                          public platform::ui::PickerViewDataSource,
                          public platform::ui::TableViewDelegate,
                          public platform::ui::TableViewDataSource {
    Q_OBJECT
public:
    explicit ParkingController(QWidget* parent = nullptr);
    ~ParkingController() override;

    // Connected by the screen's form.
    QPointer<platform::ui::ImageView> backImg;
    QPointer<platform::ui::TextField> carNumberTextField;
    QPointer<QLabel> carLabel;
    QPointer<QWidget> carNumView;
    QPointer<QLabel> subTitleLabel;
    QPointer<QWidget> subTtileView;
    QPointer<platform::ui::TableView> costTableView;

    const URLList url;
    // The cars of the records answer, in its order.
    QList<ParkingInfo> parking_list;
    // The table's rows: every answered month of every car chosen, in the
    // order the answers arrived.
    QList<CostInfo> cost_list;

    void loadView() override;
    void viewDidLoad() override;

    // Logs the address and the stored employee number ("sabun", "" when
    // absent) and GETs that employee's cars.
    virtual void requestParkingInfo();
    // GETs one car's monthly charges.
    virtual void requestParkingCost(const QString& employeeNumber, const QString& parkingLotCode);
    virtual void setupView();
    // A new menu with the gateway token.
    virtual void BackClick(platform::ui::TapGestureRecognizer& sender);

    int numberOfRowsInSection(platform::ui::TableView& tableView, int section) override;
    platform::ui::TableViewCell* cellForRowAt(platform::ui::TableView& tableView,
                                              const platform::ui::IndexPath& indexPath) override;
    double heightForRowAt(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;
    void didSelectRowAt(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

    int numberOfComponents(platform::ui::PickerView& pickerView) override;
    int numberOfRowsInComponent(platform::ui::PickerView& pickerView, int component) override;
    std::optional<QString> titleForRow(platform::ui::PickerView& pickerView, int row, int component) override;
    // Shows the car, closes the picker and asks for the car's charges (when
    // it has a car-park code), every time, also for the car shown already.
    void didSelectRow(platform::ui::PickerView& pickerView, int row, int component) override;

    bool textFieldShouldReturn(platform::ui::TextField& textField) override;

    // The records answer: fills parking_list; with a car, shows the first,
    // attaches the picker and asks for its charges.
    virtual void handleParkingInfo(const platform::http::DataResponse& response, const QString& employeeNumber);
    void appendParkingInfo(const QJsonObject& element);
    // The charges answer: appends its months and reloads the table.
    virtual void handleParkingCost(const platform::http::DataResponse& response, const QString& parkingLotCode);
    void appendCostInfo(const QJsonObject& element, const QString& parkingLotCode);

private:
    std::unique_ptr<Ui::ParkingController> ui_;
};

} // namespace nvxmid
