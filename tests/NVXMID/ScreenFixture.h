#pragma once
// The menu, profile and notice screens in a private world (GatewayFixture.h:
// the sandbox gateway over TLS, a temporary home, an in-memory keychain, the
// log captured), in a storyboard of their own so that every move between
// them can be followed: the real screens, except that the card screen asks
// the gateway for nothing. settle() waits until the HTTP client has nothing
// in flight. One phone window per shown screen; taps are made through it as
// the user's are. Main thread only.
#include "GatewayFixture.h"

#include "NVXMID/MainController.h"
#include "NVXMID/MenuController.h"
#include "NVXMID/NotiContentController.h"
#include "NVXMID/NotiController.h"
#include "NVXMID/ParkingController.h"
#include "NVXMID/UserViewController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Window.h"
#include "platform/wallet/PassLibrary.h"

#include <memory>
#include <vector>

namespace testsupport {

class QuietHome : public nvxmid::MainController {
public:
    void requestGatewayToken(int) override {}
};

class ScreenFixture : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        platform::wallet::PassLibrary::configure({});
        board->addScene("MenuListVC", [] { return std::make_unique<nvxmid::MenuController>(); });
        board->addScene("MainVC", [] { return std::make_unique<QuietHome>(); });
        board->addScene("UserVC", [] { return std::make_unique<nvxmid::UserViewController>(); });
        board->addScene("notiVC", [] { return std::make_unique<nvxmid::NotiController>(); });
        board->addScene("notiContent", [] { return std::make_unique<nvxmid::NotiContentController>(); });
        board->addScene("parkingVC", [] { return std::make_unique<nvxmid::ParkingController>(); });
    }
    void TearDown() override
    {
        windows.clear();
        GatewayFixture::TearDown();
    }

    // A screen of this storyboard, prepared by `prepare` as its presenter
    // would, shown as the root of a new window.
    template <class Screen>
    Screen& show(const QString& identifier, const std::function<void(Screen&)>& prepare = {})
    {
        auto screen = board->instantiateViewController<Screen>(identifier);
        EXPECT_TRUE(screen) << identifier.toStdString();
        Screen& out = *screen;
        if (prepare) prepare(out);
        windows.push_back(std::make_unique<platform::ui::Window>());
        windows.back()->setRootViewController(std::move(screen));
        windows.back()->makeKeyAndVisible();
        return out;
    }
    // A menu as the card screen presents it, with `token`.
    nvxmid::MenuController& showMenu(std::optional<QString> token)
    {
        return show<nvxmid::MenuController>("MenuListVC",
                                            [&](nvxmid::MenuController& menu) { menu.apigeeToken = token; });
    }
    // Waits until every request the screens sent has been answered and its
    // completion has returned (a completion that sends the next request
    // keeps the client busy).
    bool settle()
    {
        return wait([] { return platform::http::HttpClient::shared().pendingCount() == 0; });
    }

    // The top screen of the newest window.
    platform::ui::ViewController* top() const { return windows.back()->topViewController(); }
    template <class Screen>
    Screen* topAs() const
    {
        return qobject_cast<Screen*>(top());
    }
    static void tap(QWidget* view)
    {
        ASSERT_TRUE(view);
        platform::ui::simulateTap(*view);
    }

    std::shared_ptr<platform::ui::Storyboard> board = std::make_shared<platform::ui::Storyboard>("Main");
    std::vector<std::unique_ptr<platform::ui::Window>> windows;
};

} // namespace testsupport
