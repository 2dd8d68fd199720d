/*
 * Shows the notices it was given as a table with automatically sized rows, and opens one notice
 * when its row is tapped. setupView connects the table to this controller as its data source and
 * delegate and reloads it. The rows read noti_dict directly, and the same list, with the token, is
 * passed to the notice screen that a selected row opens. Back presents a fresh menu, which fetches
 * the notices again.
 */
#include "NVXMID/NotiController.h"

#include "NVXMID/MainStoryboard.h"
#include "NVXMID/MenuController.h"
#include "NVXMID/NotiContentController.h"
#include "NVXMID/NotiTableViewCell.h"
#include "NVXMID/ScreenSetUp.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "platform/ui/Storyboard.h"
#include "ui_NotiController.h"

namespace nvxmid {
namespace {

using platform::ui::IndexPath;
using platform::ui::TableView;
using platform::ui::TapGestureRecognizer;

// Joins the class to the main storyboard as "notiVC", the name that the menu and the notice screen
// request.
const platform::ui::StoryboardScene<NotiController> scene(mainStoryboard(), QStringLiteral("notiVC"));

const QString cellIdentifier = QStringLiteral("NotiTableViewCell");

} // namespace

NotiController::NotiController(QWidget* parent) : platform::ui::ViewController(parent) {}

NotiController::~NotiController()
{
    // The table is a child widget that the base class destroys later, so it is disconnected here
    // to keep it from calling back into this object once this object's own members are gone.
    if (notiTableView) {
        notiTableView->setDataSource(nullptr);
        notiTableView->setDelegate(nullptr);
    }
}

void NotiController::loadView()
{
    ui_ = std::make_unique<Ui::NotiController>();
    platform::ui::setUpForm(*ui_, this);
    backImg = ui_->backImg;
    notiTableView = ui_->notiTableView;
    noti_title = ui_->noti_title;
    // The form's prototype cell.
    notiTableView->registerCell<NotiTableViewCell>(cellIdentifier);
}

void NotiController::viewDidLoad()
{
    platform::ui::ViewController::viewDidLoad();
    setBackgroundColor(Qt::white);
    setupView();
}

void NotiController::setupView()
{
    onTap(backImg, [this](TapGestureRecognizer& sender) { BackClick(sender); });
    if (notiTableView) {
        notiTableView->setDelegate(this);
        notiTableView->setDataSource(this);
        // Row heights come from each cell's layout; the estimate of 200 is used only before a row
        // has been measured.
        notiTableView->setRowHeight(TableView::automaticDimension);
        notiTableView->setEstimatedRowHeight(200);
        notiTableView->reloadData();
    }
    platform::ui::setFontNamed(noti_title, QStringLiteral("NorvaneSansApp-Bold"), 20);
}

void NotiController::BackClick(TapGestureRecognizer&)
{
    platform::log(QStringLiteral("back 클릭"));
    MenuController::presentNew(*this, apigeeToken);
}

int NotiController::numberOfRowsInSection(TableView&, int)
{
    // No list gives no rows, so the table is empty rather than failing.
    return noti_dict ? static_cast<int>(noti_dict->size()) : 0;
}

platform::ui::TableViewCell* NotiController::cellForRowAt(TableView& tableView, const IndexPath& indexPath)
{
    auto* cell = tableView.dequeueReusableCell<NotiTableViewCell>(cellIdentifier, indexPath);
    // A row outside the list returns the dequeued cell without filling it.
    if (!noti_dict || indexPath.row < 0 || indexPath.row >= noti_dict->size()) return cell;
    const NotiInfo& notice = noti_dict->at(indexPath.row);
    platform::log(notice.title.value_or(QStringLiteral("nil")));
    platform::log(notice.topYn ? (*notice.topYn ? QStringLiteral("true") : QStringLiteral("false"))
                               : QStringLiteral("nil"));
    // The title and top flag are logged even when no cell could be dequeued.
    if (!cell) return nullptr;
    platform::ui::setFontNamed(cell->title_label, QStringLiteral("NorvaneSansApp-Bold"), 16);
    platform::ui::setFontNamed(cell->update_label, QStringLiteral("NorvaneSansApp-Regular"), 13);
    if (cell->title_label) cell->title_label->setText(notice.title.value_or(QString()));
    if (cell->update_label) cell->update_label->setText(notice.updateDt.value_or(QString()));
    return cell;
}

double NotiController::heightForRowAt(TableView&, const IndexPath&) { return TableView::automaticDimension; }

void NotiController::didSelectRowAt(TableView& tableView, const IndexPath& indexPath)
{
    // The row is deselected first, so its highlight clears even when the notice screen cannot be
    // built.
    tableView.deselectRow(indexPath, true);
    if (!noti_dict || indexPath.row < 0 || indexPath.row >= noti_dict->size()) return;
    auto detail = fullScreenScene<NotiContentController>(*this, QStringLiteral("notiContent"),
                                                         platform::ui::ModalTransitionStyle::CoverVertical);
    if (!detail) return;
    detail->apigeeToken = apigeeToken;
    detail->noti_dict = noti_dict;
    // The detail screen gets its own copy of the notice, together with the whole list it needs to
    // rebuild this screen on back.
    detail->noti = noti_dict->at(indexPath.row);
    present(std::move(detail), true);
}

} // namespace nvxmid
