/*
 * Ties the scene's life cycle to the shared mobile card: the card advertises while the scene is
 * active and stops when the scene resigns. On entering the background, the application delegate
 * saves its context; connecting only pins the window to the light style.
 */
#include "NVXMID/SceneDelegate.h"

#include "NVXMID/AppDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "vlmmcard/Errors.h"
#include "vlmmcard/MobileCard.h"

namespace nvxmid {
namespace {
// The scene manifest names this class.
const platform::ui::SceneDelegateClass<SceneDelegate> registration(QStringLiteral("SceneDelegate"));
} // namespace

void SceneDelegate::sceneWillConnect(platform::ui::Scene&, platform::ui::SceneSession&,
                                     const platform::ui::ConnectionOptions&)
{
    if (auto* w = window()) w->setOverrideUserInterfaceStyle(platform::ui::UserInterfaceStyle::Light);
}

void SceneDelegate::sceneDidDisconnect(platform::ui::Scene&) {}

void SceneDelegate::sceneDidBecomeActive(platform::ui::Scene&)
{
    auto& card = vlmmcard::MobileCard::sharedInstance();
    // Starting a card that already advertises would interrupt its current
    // advertisement, so only a stopped card is started.
    if (!card.isAdvertising()) {
        // When starting fails, the error's text form and description are logged and the function
        // returns before the start message, so the log shows no start.
        try {
            card.startAdvertising();
        } catch (const vlmmcard::MobileCardError& error) {
            platform::log(error.textForm() + QStringLiteral(" : ") + error.localizedDescription());
            return;
        }
    }
    platform::log(QStringLiteral("모바일 카드 시작"));
}

void SceneDelegate::sceneWillResignActive(platform::ui::Scene&)
{
    platform::log(QStringLiteral("동작 안함"));
    // Stopping is called whether or not the card was advertising.
    vlmmcard::MobileCard::sharedInstance().stopAdvertising();
    platform::log(QStringLiteral("모바일 카드 종료"));
}

void SceneDelegate::sceneWillEnterForeground(platform::ui::Scene&) {}

void SceneDelegate::sceneDidEnterBackground(platform::ui::Scene&)
{
    auto* application = platform::ui::Application::shared();
    if (!application) return;
    // Saving is skipped when the application's delegate is not an AppDelegate.
    if (auto* appDelegate = dynamic_cast<AppDelegate*>(application->delegate())) appDelegate->saveContext();
}

} // namespace nvxmid
