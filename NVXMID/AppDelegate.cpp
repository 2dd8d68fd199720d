/*
 * Implements the application delegate's callbacks. Launch succeeds with nothing to do, and each
 * connecting scene gets "Default Configuration" with its session's role. Discarded sessions are
 * ignored, and resigning active stops the shared card's advertising. The container is created
 * lazily by persistentContainer(). Because saveContext() goes through that accessor, a save before
 * any other use creates and loads the store first.
 */
#include "NVXMID/AppDelegate.h"

#include "platform/foundation/Log.h"
#include "vlmmcard/MobileCard.h"

namespace nvxmid {
namespace {

// Load failures and save failures share this one log line: the error's description, then its
// user-info description.
void logUnresolved(const platform::persistence::Error& error)
{
    platform::log(QStringLiteral("Unresolved error ") + error.description() + QStringLiteral(", ")
                  + error.userInfoDescription());
}

} // namespace

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

bool AppDelegate::didFinishLaunchingWithOptions(platform::ui::Application&, const platform::ui::LaunchOptions&)
{
    return true;
}

platform::ui::SceneConfiguration AppDelegate::configurationForConnecting(platform::ui::Application&,
                                                                         const platform::ui::SceneSession& session,
                                                                         const platform::ui::ConnectionOptions&)
{
    return platform::ui::SceneConfiguration(QStringLiteral("Default Configuration"), session.role());
}

void AppDelegate::didDiscardSceneSessions(platform::ui::Application&,
                                          const std::vector<const platform::ui::SceneSession*>&)
{
}

void AppDelegate::applicationWillResignActive(platform::ui::Application&)
{
    vlmmcard::MobileCard::sharedInstance().stopAdvertising();
}

// The first call builds the "TrbMcard" container and starts loading its stores; later calls return
// the same object.
platform::persistence::PersistentContainer& AppDelegate::persistentContainer()
{
    if (!persistentContainer_) {
        persistentContainer_ = std::make_unique<platform::persistence::PersistentContainer>(QStringLiteral("TrbMcard"));
        persistentContainer_->loadPersistentStores(
            [](const platform::persistence::StoreDescription&, std::optional<platform::persistence::Error> error) {
                if (error) logUnresolved(*error);
            });
    }
    return *persistentContainer_;
}

void AppDelegate::saveContext()
{
    auto& context = persistentContainer().viewContext();
    // An unchanged context is left alone, so no save is attempted.
    if (!context.hasChanges()) return;
    if (auto error = context.save()) logUnresolved(*error);
}

} // namespace nvxmid
