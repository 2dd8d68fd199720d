#pragma once
// The menu, the main storyboard's "MenuListVC": four entries (back to the
// card, the profile, the notices, the parking information). Each instance
// asks the gateway once, while it loads, for the notices published for
// mobile users; the notices entry hands them to the notice list, or says in
// an action sheet that there are none (also before the answer has come).
// Every entry presents a new screen over the menu; nothing is dismissed.
//
// The presenting screen sets apigeeToken (GatewayTokenHolder) before the
// view loads. Main thread only: the request starts there and its answer
// arrives there, tied to the screen (dropped when the menu is gone first).
#include "NVXMID/GatewayTokenHolder.h"
#include "NVXMID/NotiInfo.h"
#include "NVXMID/URLList.h"
#include "platform/http/HttpClient.h"
#include "platform/oidc/Credential.h"
#include "platform/oidc/Token.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"

#include <QJsonValue>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class MenuController;
}

namespace nvxmid {

class MenuController : public platform::ui::ViewController, public GatewayTokenHolder {
    Q_OBJECT
public:
    explicit MenuController(QWidget* parent = nullptr);
    ~MenuController() override;

    // The way back from the screens the menu opens: a new menu from
    // `presenter`'s storyboard, full screen over it, with the gateway token
    // handed back (absent stays absent). Nothing when there is no storyboard.
    static void presentNew(platform::ui::ViewController& presenter, const std::optional<QString>& token);

    // Connected by the screen's form.
    QPointer<QWidget> userview;
    QPointer<QWidget> notiview;
    QPointer<QWidget> parkingview;
    QPointer<platform::ui::ImageView> backimg;
    QPointer<QLabel> baro_label;
    QPointer<QLabel> user_label;
    QPointer<QLabel> noti_label;
    QPointer<QLabel> parking_label;

    const URLList url;
    // Never set or read here; kept for the screens' common shape.
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    std::optional<platform::oidc::Token> token;
    // The notices of the last answer, in answer order.
    QList<NotiInfo> noti_dict;
    std::optional<platform::oidc::Credential> credential;

    void loadView() override;
    void viewDidLoad() override;

    // Back to a new card screen (cross dissolve); it starts from scratch.
    virtual void BackClick(platform::ui::TapGestureRecognizer& sender);
    // The profile, with the gateway token.
    virtual void UserClck(platform::ui::TapGestureRecognizer& sender);
    // The notice list with the token and every notice; with none, the sheet
    // that says so.
    virtual void NotiClck(platform::ui::TapGestureRecognizer& sender);
    // The parking screen, with the gateway token.
    virtual void ParkingClck(platform::ui::TapGestureRecognizer& sender);
    // GETs the mobile notices with the Bearer token; sends nothing without one.
    virtual void requestNoticeList();

    // Fills noti_dict from a successful answer's "content" array; logs a
    // failure or a body that is not JSON.
    virtual void handleNoticeList(const platform::http::DataResponse& response);
    // Appends the notice that `element` describes; skips anything but an object.
    void appendNotiInfo(const QJsonValue& element);

private:
    std::unique_ptr<Ui::MenuController> ui_;
};

} // namespace nvxmid
