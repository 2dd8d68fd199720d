#pragma once
// The scene delegate: forces the light appearance on the scene's window,
// starts the access card whenever the scene becomes active and stops it
// whenever the scene resigns active, and saves the application delegate's
// context when the scene goes to the background. Main thread only.
#include "platform/ui/Scene.h"

namespace nvxmid {

class SceneDelegate : public platform::ui::WindowSceneDelegate {
public:
    void sceneWillConnect(platform::ui::Scene& scene, platform::ui::SceneSession& session,
                          const platform::ui::ConnectionOptions& options) override;
    void sceneDidDisconnect(platform::ui::Scene& scene) override;
    void sceneDidBecomeActive(platform::ui::Scene& scene) override;
    void sceneWillResignActive(platform::ui::Scene& scene) override;
    void sceneWillEnterForeground(platform::ui::Scene& scene) override;
    void sceneDidEnterBackground(platform::ui::Scene& scene) override;
};

} // namespace nvxmid
