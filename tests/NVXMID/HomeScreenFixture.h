#pragma once
// The home screen in a private world: the sandbox gateway over TLS (see
// GatewayFixture.h), a virtual main queue and clock, the process's simulated
// air (where the shared card advertises), and a phone window per presented
// screen. testsupport::pump() turns the Qt event loop (network) and runs the
// virtual main queue until a condition holds. Main thread only.
#include "GatewayFixture.h"

#include "MobileCardCore.h"
#include "NVXMID/MainController.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/ui/Window.h"
#include "platform/wallet/PassLibrary.h"

#include <memory>
#include <vector>

namespace testsupport {

// The real screen, counting the gateway exchanges it has in flight.
class ObservedHome : public nvxmid::MainController {
public:
    int pending = 0;

    void requestGatewayToken(int gubun) override { ++pending, MainController::requestGatewayToken(gubun); }
    void handleGatewayToken(const platform::http::DecodedResponse<nvxmid::OktaToken>& r, int gubun) override
    {
        MainController::handleGatewayToken(r, gubun);
        --pending;
    }
    void requestUserInfo(const QString& token, const QString& email, int gubun) override
    {
        ++pending;
        MainController::requestUserInfo(token, email, gubun);
    }
    void handleUserInfo(const platform::http::DecodedResponse<nvxmid::UserInfo>& r, const QString& token,
                        int gubun) override
    {
        MainController::handleUserInfo(r, token, gubun);
        --pending;
    }
    void downloadProfilePhoto(const QString& address, const QString& token, const QString& fileName,
                              qint64 fileID) override
    {
        ++pending;
        MainController::downloadProfilePhoto(address, token, fileName, fileID);
    }
    void handlePhotoDownload(const platform::http::DownloadResponse& r) override
    {
        MainController::handlePhotoDownload(r);
        --pending;
    }
    void requestGateAuth(const QString& token, const QString& emp) override
    {
        ++pending;
        MainController::requestGateAuth(token, emp);
    }
    void handleGateAuth(const platform::http::DataResponse& r) override
    {
        MainController::handleGateAuth(r);
        --pending;
    }
    void confirmInstall(const QString& token, const QString& email) override
    {
        ++pending;
        MainController::confirmInstall(token, email);
    }
    void handleConfirmInstall(const platform::http::DataResponse& r) override
    {
        MainController::handleConfirmInstall(r);
        --pending;
    }
};

class HomeScreenFixture : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        platform::wallet::PassLibrary::configure({});
    }
    void TearDown() override
    {
        windows.clear();
        GatewayFixture::TearDown();
    }


    // A home screen presented the way the sign-in screen presents it, for the
    // person `email`, shown in a window of its own (viewDidLoad, then
    // viewWillAppear). No ID token: the exchange fails, as for a screen the
    // menu presents.
    ObservedHome& present(const QString& email, std::optional<QString> idToken = QStringLiteral("id.token.sig"))
    {
        defaults().set("email", email);
        auto home = std::make_unique<ObservedHome>();
        home->idToken = std::move(idToken);
        ObservedHome& screen = *home;
        windows.push_back(std::make_unique<platform::ui::Window>());
        windows.back()->setRootViewController(std::move(home));
        windows.back()->makeKeyAndVisible();
        return screen;
    }
    // Waits until the screen's gateway chain has ended.
    bool settle(ObservedHome& home) { return testsupport::pump(scheduler, [&] { return home.pending == 0; }); }
    ObservedHome& presentAndSettle(const QString& email)
    {
        ObservedHome& home = present(email);
        EXPECT_TRUE(settle(home));
        return home;
    }

    // The shared card, as the library holds it.
    static vlmmcard::MobileCardCore& card()
    {
        return vlmmcard::MobileCardCore::of(vlmmcard::MobileCard::sharedInstance());
    }

    platform::dispatch::VirtualScheduler scheduler;
    platform::dispatch::ScopedScheduler schedulerGuard{scheduler};
    std::vector<std::unique_ptr<platform::ui::Window>> windows;
};

} // namespace testsupport
