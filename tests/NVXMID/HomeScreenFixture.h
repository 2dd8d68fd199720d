#pragma once
// The home screen in a private world: the sandbox gateway over TLS (see
// GatewayFixture.h), a virtual main queue and clock, the process's simulated
// air (where the shared card advertises), and a phone window per presented
// screen. settle() turns the Qt event loop (network) and runs the virtual
// main queue until the HTTP client has nothing in flight. Main thread only.
#include "GatewayFixture.h"

#include "MobileCardCore.h"
#include "NVXMID/MainController.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/ui/Window.h"
#include "platform/wallet/PassLibrary.h"

#include <memory>
#include <vector>

namespace testsupport {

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
    nvxmid::MainController& present(const QString& email,
                                    std::optional<QString> idToken = QStringLiteral("id.token.sig"))
    {
        defaults().set("email", email);
        auto home = std::make_unique<nvxmid::MainController>();
        home->idToken = std::move(idToken);
        nvxmid::MainController& screen = *home;
        windows.push_back(std::make_unique<platform::ui::Window>());
        windows.back()->setRootViewController(std::move(home));
        windows.back()->makeKeyAndVisible();
        return screen;
    }
    // Waits until the gateway chains have ended: every request answered and
    // every completion (which may send the next request) returned.
    bool settle()
    {
        return testsupport::pump(scheduler, [] { return platform::http::HttpClient::shared().pendingCount() == 0; });
    }
    nvxmid::MainController& presentAndSettle(const QString& email)
    {
        nvxmid::MainController& home = present(email);
        EXPECT_TRUE(settle());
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
