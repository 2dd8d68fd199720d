/*
 * Builds the menu screen, fetches the mobile notices once when it loads, and sends each of its
 * four entries to a newly presented screen. loadView creates the form and copies its widgets into
 * the QPointer fields. viewDidLoad then draws the separators, starts the notice request and routes
 * each tap through a member-function pointer. The answer goes through handleNoticeList into
 * noti_dict, which NotiClck reads only at tap time. The gateway token comes in through presentNew
 * and is copied onto every screen the menu opens except the card screen.
 */
#include "NVXMID/MenuController.h"

#include "NVXMID/DrawingHelpers.h"
#include "NVXMID/GatewayAnswer.h"
#include "NVXMID/MainController.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/NotiController.h"
#include "NVXMID/ParkingController.h"
#include "NVXMID/ScreenSetUp.h"
#include "NVXMID/UserViewController.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "platform/ui/Storyboard.h"
#include "ui_MenuController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace nvxmid {
namespace {

using platform::ui::ModalTransitionStyle;
using platform::ui::TapGestureRecognizer;

// Joins this class to the main storyboard as "MenuListVC", the same name presentNew and the other
// screens ask fullScreenScene for.
const platform::ui::StoryboardScene<MenuController> scene(mainStoryboard(), QStringLiteral("MenuListVC"));

} // namespace

MenuController::MenuController(QWidget* parent) : platform::ui::ViewController(parent) {}

void MenuController::presentNew(platform::ui::ViewController& presenter, const std::optional<QString>& token)
{
    // The new menu slides up over the presenter; an empty result means no scene could be built, so
    // nothing is shown.
    auto menu = fullScreenScene<MenuController>(presenter, QStringLiteral("MenuListVC"),
                                                ModalTransitionStyle::CoverVertical);
    if (!menu) return;
    // The token must be in place before present, because requestNoticeList reads it while the view
    // loads; an absent token stays absent and no notices are fetched.
    menu->apigeeToken = token;
    presenter.present(std::move(menu), true);
}

MenuController::~MenuController() = default;

void MenuController::loadView()
{
    // The form owns the widgets through ui_, while the fields are QPointers that become null if a
    // widget goes away; that is why viewDidLoad checks each one before use.
    ui_ = std::make_unique<Ui::MenuController>();
    platform::ui::setUpForm(*ui_, this);
    userview = ui_->userview;
    notiview = ui_->notiview;
    parkingview = ui_->parkingview;
    backimg = ui_->backimg;
    baro_label = ui_->baro_label;
    user_label = ui_->user_label;
    noti_label = ui_->noti_label;
    parking_label = ui_->parking_label;
}

void MenuController::viewDidLoad()
{
    platform::ui::ViewController::viewDidLoad();
    setBackgroundColor(Qt::white);

    const QColor line = colorFromHex(QStringLiteral("#f0f0f0"), 1.0);
    // A light bottom line under each of the three entries; an entry missing from the form is
    // skipped rather than dereferenced.
    for (QWidget* entry : {userview.data(), notiview.data(), parkingview.data()})
        if (entry) addBorder(entry, {RectEdge::bottom}, line, 1.0);

    // Runs once per instance. Returning to the menu from another screen builds a new instance
    // through presentNew, so the notices are fetched again each time.
    requestNoticeList();

    // Each tappable widget is paired with its handler, so adding an entry takes one row here and
    // one handler; a null widget is passed to onTap as it stands.
    const std::pair<QWidget*, void (MenuController::*)(TapGestureRecognizer&)> taps[] = {
        {backimg, &MenuController::BackClick},
        {userview, &MenuController::UserClck},
        {notiview, &MenuController::NotiClck},
        {parkingview, &MenuController::ParkingClck},
    };
    for (const auto& tap : taps) {
        // The member is copied out of the pair: clang before 16 cannot capture
        // a structured binding.
        const auto action = tap.second;
        onTap(tap.first, [this, action](TapGestureRecognizer& sender) { (this->*action)(sender); });
    }

    // The title gets 20 points and the three entry captions 16, all in the bold face.
    const QString bold = QStringLiteral("NorvaneSansApp-Bold");
    platform::ui::setFontNamed(baro_label, bold, 20);
    for (QLabel* caption : {user_label.data(), noti_label.data(), parking_label.data()})
        platform::ui::setFontNamed(caption, bold, 16);
}

// --- Notices ------------------------------------------------------------------

void MenuController::requestNoticeList()
{
    // Without a token nothing is sent, noti_dict stays empty, and the notices entry then shows the
    // "no notices" sheet.
    if (!apigeeToken) return;
    const auto request = gatewayRequest(this, url.baseURL + url.getNoti, *apigeeToken,
                                        {{QStringLiteral("noticeType"), QStringLiteral("MOBILE")}});
    platform::http::HttpClient::shared().request(
        request, [this](const platform::http::DataResponse& response) { handleNoticeList(response); });
}

void MenuController::handleNoticeList(const platform::http::DataResponse& response)
{
    const auto document = answerDocument(response);
    // Any answer that is not a JSON object leaves noti_dict unchanged.
    if (!document || !document->isObject()) return;
    const QJsonValue content = document->object().value(QStringLiteral("content"));
    // A missing "content" key or a non-array value is handled the same way, with no notices added.
    if (!content.isArray()) return;
    for (const QJsonValue& element : content.toArray()) appendNotiInfo(element);
}

void MenuController::appendNotiInfo(const QJsonValue& element)
{
    // Array items that are not objects are dropped, so two objects and a number in "content" yield
    // two notices, still in their original order.
    if (!element.isObject()) return;
    noti_dict.append(NotiInfo::fromJson(element.toObject()));
}

// --- Entries --------------------------------------------------------------------

void MenuController::BackClick(TapGestureRecognizer&)
{
    platform::log(QStringLiteral("back 클릭"));
    // The card screen is given no token, so it starts from scratch.
    auto home = fullScreenScene<MainController>(*this, QStringLiteral("MainVC"), ModalTransitionStyle::CrossDissolve);
    if (!home) return;
    present(std::move(home), true);
}

void MenuController::UserClck(TapGestureRecognizer&)
{
    platform::log(QStringLiteral("user 클릭"));
    auto profile =
        fullScreenScene<UserViewController>(*this, QStringLiteral("UserVC"), ModalTransitionStyle::CoverVertical);
    if (!profile) return;
    profile->apigeeToken = apigeeToken;
    present(std::move(profile), true);
}

void MenuController::NotiClck(TapGestureRecognizer&)
{
    // Also covers a tap that comes before the answer or after a failed request, since noti_dict is
    // still empty in both cases.
    if (noti_dict.isEmpty()) {
        auto sheet = std::make_unique<platform::ui::AlertController>(
            QStringLiteral("공지사항 안내"), QStringLiteral("공지된 내용이 없습니다."),
            platform::ui::AlertController::Style::ActionSheet);
        sheet->addAction(platform::ui::AlertAction(QStringLiteral("확인"), platform::ui::AlertAction::Style::Default));
        present(std::move(sheet), true);
        return;
    }
    auto list = fullScreenScene<NotiController>(*this, QStringLiteral("notiVC"), ModalTransitionStyle::CoverVertical);
    if (!list) return;
    list->apigeeToken = apigeeToken;
    // The list is copied by value, so the notice list keeps its own copy independent of this menu.
    list->noti_dict = noti_dict;
    present(std::move(list), true);
}

void MenuController::ParkingClck(TapGestureRecognizer&)
{
    platform::log(QStringLiteral("주차 클릭"));
    auto parking =
        fullScreenScene<ParkingController>(*this, QStringLiteral("parkingVC"), ModalTransitionStyle::CoverVertical);
    if (!parking) return;
    parking->apigeeToken = apigeeToken;
    present(std::move(parking), true);
}

} // namespace nvxmid
