/*
 * Shows the parking details for the stored employee number: the registered cars in a picker, and
 * the monthly costs of the chosen car in a table. The flow is a chain of two requests. viewDidLoad
 * asks for the cars, handleParkingInfo fills parking_list, shows the first car and asks for its
 * costs, and handleParkingCost adds to cost_list and reloads the table. Picking another car in the
 * picker starts a new cost request for that car's parking lot. Back presents a fresh menu with the
 * token.
 */
#include "NVXMID/ParkingController.h"

#include "NVXMID/CostViewCell.h"
#include "NVXMID/DrawingHelpers.h"
#include "NVXMID/GatewayAnswer.h"
#include "NVXMID/GatewayJson.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/MenuController.h"
#include "NVXMID/ScreenSetUp.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "platform/ui/Storyboard.h"
#include "ui_ParkingController.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nvxmid {
namespace {

using platform::http::DataResponse;
using platform::ui::IndexPath;
using platform::ui::PickerView;
using platform::ui::TableView;
using platform::ui::TapGestureRecognizer;

// Joins the class to the main storyboard as "parkingVC", the name that the menu requests.
const platform::ui::StoryboardScene<ParkingController> scene(mainStoryboard(), QStringLiteral("parkingVC"));

const QString cellIdentifier = QStringLiteral("CostViewCell");

// The stored employee number; "" when there is none.
QString storedEmployeeNumber()
{
    // Read from user defaults under "sabun" each time it is needed, so the cars request and a
    // later pick both use whatever is stored at that moment.
    return platform::UserDefaults::standard().string(QStringLiteral("sabun")).value_or(QString());
}

// An absent value gives an empty text and, for example, 12 gives "12", so a cell shows a blank
// rather than a zero.
QString digits(const std::optional<qint64>& value) { return value ? QString::number(*value) : QString(); }

// The objects of the answer's "content" array; none when the top level is
// not an object or "content" is not an array.
QList<QJsonObject> contentObjects(const QJsonDocument& document)
{
    QList<QJsonObject> out;
    // Shape checks happen here, so the callers can simply loop over the result, which may be
    // empty.
    if (!document.isObject()) return out;
    for (const QJsonValue& element : document.object().value(QStringLiteral("content")).toArray())
        if (element.isObject()) out.append(element.toObject());
    return out;
}

} // namespace

ParkingController::ParkingController(QWidget* parent) : platform::ui::ViewController(parent) {}

// Besides the table and the text field, the picker installed as the field's input view is also
// disconnected from this object.
ParkingController::~ParkingController()
{
    if (costTableView) {
        costTableView->setDataSource(nullptr);
        costTableView->setDelegate(nullptr);
    }
    if (carNumberTextField) {
        carNumberTextField->setDelegate(nullptr);
        if (auto* picker = qobject_cast<PickerView*>(carNumberTextField->inputView())) {
            picker->setDelegate(nullptr);
            picker->setDataSource(nullptr);
        }
    }
}

void ParkingController::loadView()
{
    ui_ = std::make_unique<Ui::ParkingController>();
    platform::ui::setUpForm(*ui_, this);
    backImg = ui_->backImg;
    carNumberTextField = ui_->carNumberTextField;
    carLabel = ui_->carLabel;
    carNumView = ui_->carNumView;
    subTitleLabel = ui_->subTitleLabel;
    subTtileView = ui_->subTtileView;
    costTableView = ui_->costTableView;
    // The form's prototype cell.
    costTableView->registerCell<CostViewCell>(cellIdentifier);
    platform::ui::setFontNamed(ui_->titleLabel, QStringLiteral("NorvaneSansApp-Bold"), 20);
}

void ParkingController::viewDidLoad()
{
    platform::ui::ViewController::viewDidLoad();
    setBackgroundColor(Qt::white);
    setupView();
    // The request is started before the table and field delegates are set; the rows are read only
    // when the table reloads or is drawn.
    requestParkingInfo();
    if (carNumberTextField) carNumberTextField->setDelegate(this);
    if (costTableView) {
        costTableView->setDelegate(this);
        costTableView->setDataSource(this);
        costTableView->setRowHeight(TableView::automaticDimension);
    }
}

void ParkingController::setupView()
{
    onTap(backImg, [this](TapGestureRecognizer& sender) { BackClick(sender); });
    platform::ui::setFontNamed(carNumberTextField, QStringLiteral("NorvaneSansApp-Light"), 15);
    addBorder(carNumView, {RectEdge::bottom}, colorFromHex(QStringLiteral("#131313"), 1.0), 2.0);
    addBorder(subTtileView, {RectEdge::bottom}, colorFromHex(QStringLiteral("#002F87"), 1.0), 1.0);
    platform::ui::setFontNamed(subTitleLabel, QStringLiteral("NorvaneSansApp-Bold"), 16);
    platform::ui::setFontNamed(carLabel, QStringLiteral("NorvaneSansApp-Light"), 12);
}

// --- Gateway ----------------------------------------------------------------

void ParkingController::requestParkingInfo()
{
    const QString employeeNumber = storedEmployeeNumber();
    const QString address = url.baseURL + url.getParkingNumber;
    // The address and employee number are logged even when there is no token and nothing is sent.
    platform::log(address);
    platform::log(QStringLiteral("주차 사번 :") + employeeNumber);
    if (!apigeeToken) return;

    const auto request =
        gatewayRequest(this, address, *apigeeToken, {{QStringLiteral("employeeNumber"), employeeNumber}});
    platform::http::HttpClient::shared().request(
        request, [this, employeeNumber](const DataResponse& response) { handleParkingInfo(response, employeeNumber); });
}

void ParkingController::handleParkingInfo(const DataResponse& response, const QString& employeeNumber)
{
    const auto document = answerDocument(response);
    if (!document) return;
    for (const QJsonObject& element : contentObjects(*document)) appendParkingInfo(element);
    if (parking_list.isEmpty()) {
        // Said only when the answer lists no car: not while the cars load,
        // after a failure or for an answer of another shape.
        if (carNumberTextField && document->object().value(QStringLiteral("content")).isArray())
            carNumberTextField->setPlaceholderText(QStringLiteral("등록된 차량이 없습니다"));
        return;
    }

    // The first car in the answer is the one shown and priced first.
    const ParkingInfo& first = parking_list.first();
    if (carNumberTextField) {
        carNumberTextField->setText(first.carNumber.value_or(QString()));
        // The picker is created only when there is at least one car, and the text field takes
        // ownership of it as its input view.
        auto picker = std::make_unique<PickerView>();
        picker->setDelegate(this);
        picker->setDataSource(this);
        carNumberTextField->setInputView(std::move(picker));
        carNumberTextField->setAlignment(Qt::AlignCenter);
    }
    // A car with no parking lot code gets no cost request, so the table stays empty.
    if (first.parkingLotCode) requestParkingCost(employeeNumber, *first.parkingLotCode);
}

void ParkingController::appendParkingInfo(const QJsonObject& element)
{
    parking_list.append(ParkingInfo::fromJson(element));
}

void ParkingController::requestParkingCost(const QString& employeeNumber, const QString& parkingLotCode)
{
    // Like the cars request, nothing is sent without a token.
    if (!apigeeToken) return;
    const auto request = gatewayRequest(this, url.baseURL + url.getCost, *apigeeToken,
                                        {{QStringLiteral("employeeNumber"), employeeNumber},
                                         {QStringLiteral("parkingLotCode"), parkingLotCode},
                                         {QStringLiteral("driverType"), QStringLiteral("MEM")},
                                         {QStringLiteral("lateType"), QStringLiteral("NOR")}});
    platform::http::HttpClient::shared().request(
        request, [this, parkingLotCode](const DataResponse& response) { handleParkingCost(response, parkingLotCode); });
}

void ParkingController::handleParkingCost(const DataResponse& response, const QString& parkingLotCode)
{
    const auto document = answerDocument(response);
    if (!document) return;
    for (const QJsonObject& element : contentObjects(*document)) appendCostInfo(element, parkingLotCode);
    // The table is reloaded only after every row of the answer has been added.
    if (costTableView) costTableView->reloadData();
}

void ParkingController::appendCostInfo(const QJsonObject& element, const QString& parkingLotCode)
{
    const CostInfo info = CostInfo::fromJson(element, parkingLotCode);
    // The whole element is logged in compact form, and the month is logged too when it is present.
    platform::log(QStringLiteral("주차비 : ") + compactJsonText(element));
    if (info.parkingMonth) platform::log(QStringLiteral("주차비 월 ") + *info.parkingMonth);
    cost_list.append(info);
}

// --- Back ---------------------------------------------------------------------

void ParkingController::BackClick(TapGestureRecognizer&)
{
    platform::log(QStringLiteral("back 클릭"));
    MenuController::presentNew(*this, apigeeToken);
}

// --- Table ----------------------------------------------------------------------

int ParkingController::numberOfRowsInSection(TableView&, int) { return static_cast<int>(cost_list.size()); }

platform::ui::TableViewCell* ParkingController::cellForRowAt(TableView& tableView, const IndexPath& indexPath)
{
    auto* cell = tableView.dequeueReusableCell<CostViewCell>(cellIdentifier, indexPath);
    // No cell, or a row outside cost_list, returns the cell as dequeued without filling it.
    if (!cell || indexPath.row < 0 || indexPath.row >= cost_list.size()) return cell;
    const CostInfo& month = cost_list.at(indexPath.row);
    if (cell->costLabel) cell->costLabel->setText(digits(month.cost));
    if (cell->monthLabel) cell->monthLabel->setText(month.parkingMonth.value_or(QString()));
    if (cell->parkingAreaLabel) cell->parkingAreaLabel->setText(month.parkingArea.value_or(QString()));
    if (cell->usedDayLabel) cell->usedDayLabel->setText(digits(month.parkingCount));
    cell->setIsTouched(indexPath.row == 1);
    return cell;
}

double ParkingController::heightForRowAt(TableView&, const IndexPath&) { return TableView::automaticDimension; }

// Selecting a row only clears its highlight and opens nothing.
void ParkingController::didSelectRowAt(TableView& tableView, const IndexPath& indexPath)
{
    tableView.deselectRow(indexPath, true);
}

// --- Car picker -------------------------------------------------------------------

int ParkingController::numberOfComponents(PickerView&) { return 1; }

// The picker has one row per car, in the order of the answer.
int ParkingController::numberOfRowsInComponent(PickerView&, int) { return static_cast<int>(parking_list.size()); }

std::optional<QString> ParkingController::titleForRow(PickerView&, int row, int)
{
    // A row outside the list gets no title.
    if (row < 0 || row >= parking_list.size()) return std::nullopt;
    return parking_list.at(row).carNumber;
}

void ParkingController::didSelectRow(PickerView&, int row, int)
{
    if (row < 0 || row >= parking_list.size()) return;
    // The car is copied out of the list before the field and the request use it.
    const ParkingInfo car = parking_list.at(row);
    if (carNumberTextField) {
        carNumberTextField->setText(car.carNumber.value_or(QString()));
        carNumberTextField->resignFirstResponder();
    }
    // The stored number is read again here rather than captured from the first request.
    const QString employeeNumber = storedEmployeeNumber();
    if (car.parkingLotCode) requestParkingCost(employeeNumber, *car.parkingLotCode);
}

bool ParkingController::textFieldShouldReturn(platform::ui::TextField& textField)
{
    // The return key closes the text field and its picker.
    textField.resignFirstResponder();
    return true;
}

} // namespace nvxmid
