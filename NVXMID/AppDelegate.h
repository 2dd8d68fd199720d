#pragma once
// The application delegate: launches with no work of its own, names the
// scene configuration "Default Configuration", stops the access card when
// the application resigns active, and owns the persistent container
// "TrbMcard", which no screen reads or writes; it is created and saved when
// the scene goes to the background. Main thread only.
#include "platform/persistence/PersistentContainer.h"
#include "platform/ui/Application.h"

#include <memory>

namespace nvxmid {

class AppDelegate : public platform::ui::ApplicationDelegate {
public:
    AppDelegate();
    ~AppDelegate() override;

    bool didFinishLaunchingWithOptions(platform::ui::Application& application,
                                       const platform::ui::LaunchOptions& options) override;
    platform::ui::SceneConfiguration configurationForConnecting(platform::ui::Application& application,
                                                                const platform::ui::SceneSession& session,
                                                                const platform::ui::ConnectionOptions& options) override;
    void didDiscardSceneSessions(platform::ui::Application& application,
                                 const std::vector<const platform::ui::SceneSession*>& sessions) override;
    void applicationWillResignActive(platform::ui::Application& application) override;

    // Created and loaded on first access, then kept for the life of the
    // process. A store that fails to load is logged and the container kept.
    virtual platform::persistence::PersistentContainer& persistentContainer();
    // Saves the view context when it has changes; a failure is logged.
    virtual void saveContext();

private:
    std::unique_ptr<platform::persistence::PersistentContainer> persistentContainer_;
};

} // namespace nvxmid
