#pragma once
// The ID-card home screen, the main storyboard's "MainVC": the signed-in
// person's card as two pages (the front and back faces side by side in a
// paging scroll view, with a two-dot page indicator), and the gateway chain
// that refreshes it once per instance from its loading: the token exchange,
// then the user-info request with the encrypted e-mail header and the install
// confirmation; the user-info answer stores the profile, fills the faces,
// asks for the gate authorisation and fetches the photo when its address
// changed. Each time it comes into view it starts the phone's access card
// with the stored employee number and asks the wallet not to bring up passes.
//
// The presenting screen sets the sign-in fields (accessToken, refreshToken,
// idToken and, after a web sign-in, token) before presenting it. Main thread
// only: requests start there and their completions arrive there; a
// completion that arrives after the screen is gone is dropped.
#include "NVXMID/OktaToken.h"
#include "NVXMID/URLList.h"
#include "NVXMID/UserInfo.h"
#include "NVXMID/main_back.h"
#include "NVXMID/main_front.h"
#include "platform/http/HttpClient.h"
#include "platform/oidc/Credential.h"
#include "platform/oidc/Token.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "vlmmcard/MobileCard.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class MainController;
}

namespace nvxmid {

class MainController : public platform::ui::ViewController, public platform::ui::ScrollViewDelegate {
    Q_OBJECT
public:
    explicit MainController(QWidget* parent = nullptr);
    ~MainController() override;

    // Handed over by the sign-in screen; only idToken is read (posted in the exchange).
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    std::optional<platform::oidc::Token> token;
    // The gateway token: the keychain item "apigeeToken" at creation, then
    // each successful exchange's; handed on to the menu.
    std::optional<QString> apigeeToken;
    URLList url;
    vlmmcard::MobileCard& mobileCard;
    QString apigeeURL; // gatewayHost() + "/oauth2/v1/token"
    QString clientID;  // gatewayClientID()
    // The card's faces, made with the screen.
    QPointer<main_front> frontView;
    QPointer<main_back> backView;
    // The profile values "email" and "sabun" at creation, "" when absent.
    QString email;
    QString sabun;
    // Nothing assigns it.
    std::optional<platform::oidc::Credential> credential;
    // Connected by the screen's form.
    QPointer<platform::ui::PageControl> pageControl;
    QPointer<platform::ui::ScrollView> scollView;
    QPointer<platform::ui::ImageView> menuView;

    void loadView() override;
    // Paints the view white, follows the scroll view, decides employee (0)
    // or partner (1) from the e-mail and stores it under "gubun", lays out the
    // faces from the stored values, then starts the token exchange.
    void viewDidLoad() override;
    // Starts the access card with the stored employee number (when there is
    // one) and asks the wallet to hold back its passes.
    void viewWillAppear(bool animated) override;

    // POSTs the ID token to the token endpoint; `gubun` is passed on to the
    // user-info request.
    virtual void requestGatewayToken(int gubun);
    // Without a token: nothing. Otherwise keeps the token (property and
    // keychain), starts the user-info request and, when the stored "version"
    // is absent or not this app's, the install confirmation.
    virtual void handleGatewayToken(const platform::http::DecodedResponse<OktaToken>& response, int gubun);

    // GETs the person's profile with the Bearer token and the "User-Token" header.
    virtual void requestUserInfo(const QString& token, const QString& email, int gubun);
    // Logs the outcome; with a person: stores the profile values, fills the
    // faces, asks for the gate authorisation, starts the card when no number
    // was stored at creation, and shows or downloads the photo.
    virtual void handleUserInfo(const platform::http::DecodedResponse<UserInfo>& response, const QString& token,
                                int gubun);

    // Downloads the photo into the documents folder under `fileName`, only
    // from an https origin the deployment allows (the gateway's own and the
    // bundle's "PhotoOrigins"); any other address, like an unusable file
    // name, is handed to handlePhotoDownload as a failure at once.
    virtual void downloadProfilePhoto(const QString& downloadURL, const QString& token, const QString& fileName,
                                      qint64 fileID);
    // Success: stores and shows the file. Failure: forgets "downloadURL".
    virtual void handlePhotoDownload(const platform::http::DownloadResponse& response);
    // The documents folder with `fileName` appended.
    static QString photoDestination(const QString& fileName);
    // Shows the image in the file at the file URL `fileURL` in the front
    // face's photo; clears the photo when it cannot.
    void showPhoto(const QString& fileURL);

    // GETs the person's gate authorisations and logs them.
    virtual void requestGateAuth(const QString& token, const QString& emp);
    virtual void handleGateAuth(const platform::http::DataResponse& response);

    // POSTs the e-mail and the app version to the confirm-install endpoint.
    virtual void confirmInstall(const QString& token, const QString& email);
    // Logs the address (and a failure); on success stores the version under "version".
    virtual void handleConfirmInstall(const platform::http::DataResponse& response);

    // Hands the two 16-character identifiers to the card library and starts
    // advertising unless it already does.
    virtual void startMobileCard(const QString& uid, const QString& mid);

    // Fills both faces from the stored profile in the partner (1) or the
    // employee (any other) layout and places them as two pages.
    virtual void setupCardViews(int gubun);
    // The tap on the menu image: presents the menu screen with the gateway token.
    virtual void LoginClick(platform::ui::TapGestureRecognizer& sender);
    // Highlights `page`'s indicator.
    virtual void updatePageIndicator(int page);
    void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;

private:
    // The steps of handleUserInfo.
    void storeProfile(const Content& c, int gubun);
    void fillFacesFromAnswer(const Content& c, int gubun);
    // First answer: download. Same address as kept: show the kept file.
    // Another address: remember it and its file name, and download.
    void updateProfilePhoto(const nvxmid::Image& img, const QString& token, bool hadDownloadURL);
    void showKeptPhoto(const QString& fileName);

    std::unique_ptr<Ui::MainController> ui_;
};

// 0 (employee) when `email` contains `domain` (case-sensitive), else 1
// (partner). An empty domain makes no one an employee.
int employeeFlag(const QString& email, const QString& domain);
// `number` with "0" appended up to 16 characters; longer ones stay as they are.
QString cardNumber(const QString& number);
// The first 10 characters of a stored expiry (its date); "" when absent.
QString expiryText(const std::optional<QString>& expireDt);
// The page a horizontal scroll offset shows: offset over width, halves away
// from zero; none while the view has no width.
std::optional<int> pageForOffset(double offset, double width);
// A photo file name from the gateway reduced so that it stays inside the
// documents folder: folders are dropped ("a/../b.jpg" gives "b.jpg"); none
// when nothing usable is left ("", ".", "..", a trailing separator).
std::optional<QString> safePhotoFileName(const QString& name);

} // namespace nvxmid
