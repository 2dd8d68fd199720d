#pragma once
// The launch and sign-in screen: the main storyboard's initial screen, shown
// when the app starts; nothing presents it and nothing dismisses it. On the
// first launch it asks for Bluetooth permission; each time it comes into view
// it signs the user in (a stored token that has not expired, else a refresh
// with the kept refresh token, else the web sign-in) and presents the home
// screen ("MainVC") with the tokens. It keeps the e-mail, the name and the
// token's identifier in the standard user defaults, the token in the sign-in
// client's credential store and the refresh token in the keychain; no token
// ever reaches the log. Main thread only: every callback it gets (Bluetooth
// state, sign-in and refresh results, the delayed sign-in) runs on the main
// queue.
#include "platform/bluetooth/CentralManager.h"
#include "platform/oidc/Token.h"
#include "platform/oidc/WebSignIn.h"
#include "platform/ui/ViewController.h"

#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class ViewController;
}

namespace nvxmid {

class MainController;

class ViewController : public platform::ui::ViewController, public platform::bluetooth::CentralManagerDelegate {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    // The shared sign-in object, asked of the sign-in client on first use and
    // kept from then on, also when the client had none to give.
    virtual std::shared_ptr<platform::oidc::WebSignIn> auth();
    // Access token, refresh token and raw ID token of the last token that the
    // valid-token or refresh path handled (the refresh token is also the one
    // read from the keychain before a renewal).
    QString access_token;
    QString refreshToken;
    QString idToken;
    // Made on the first launch only, to ask for permission and learn the
    // adapter's state.
    std::unique_ptr<platform::bluetooth::CentralManager> centralManager;
    std::shared_ptr<platform::bluetooth::Peripheral> devicePeripheral;

    // Logs the request and makes the central manager, which reports the
    // adapter's state to centralManagerDidUpdateState.
    virtual void checkBluePermission();
    // The alert that offers the app's page in the system settings.
    virtual void showPermissionAlert(const QString& message);

    void loadView() override;
    void viewDidLoad() override;
    // The stored-credential path.
    void viewDidAppear(bool animated) override;

    void centralManagerDidUpdateState(platform::bluetooth::CentralManager& central) override;

    // Opens the app's page in the system settings, when the system has one.
    void intentAppSettings();
    // A web sign-in from this screen's window; the result goes to handleSignIn.
    void startSignIn();
    // A new token that carries a refresh token replaces the keychain's.
    void handleSignIn(const platform::oidc::Result<platform::oidc::Token>& result);
    // Hands a refresh result to handleRefresh on the main queue.
    void refreshCompletion(const platform::oidc::Result<platform::oidc::Token>& result);
    // A renewed token that carries a refresh token replaces the keychain's
    // (a rotating provider spent the old one).
    void handleRefresh(const platform::oidc::Result<platform::oidc::Token>& result);

private:
    // No usable stored token: refresh with the keychain's refresh token, or
    // sign in on the web when there is none.
    void renew();
    // Presents "MainVC" with the given tokens (and the sign-in token object
    // after a web sign-in).
    void presentHome(const std::optional<platform::oidc::Token>& token, const QString& accessToken,
                     const QString& refreshToken, const QString& idToken);
    // Presents the home screen that waited for the permission alert to close.
    void presentPendingHome();

    std::unique_ptr<Ui::ViewController> ui_;
    std::optional<std::shared_ptr<platform::oidc::WebSignIn>> auth_;
    std::unique_ptr<MainController> pendingHome_;
};

} // namespace nvxmid
