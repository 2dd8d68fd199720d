#pragma once
// The window scene: the app's one desktop window seen through the phone's
// scene life cycle (unattached, foreground inactive, foreground active,
// background). The scene configuration comes from the scene manifest in the
// main bundle's Info.plist; its delegate class is found by name among the
// registered scene delegate classes. Main thread only.
#include "platform/ui/Window.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace platform::ui {

class Application;
class Scene;

// The role of a scene session; a phone app's main window has the
// application role.
enum class SessionRole { WindowApplication };

// Options handed to a connecting scene (URLs, activities...). Nothing is
// carried on the desktop; the type keeps the delegate signatures honest.
struct ConnectionOptions {
    QVariantMap values;
};

// A named scene configuration: which delegate class and which storyboard a
// connecting scene gets. Made with a name, it takes the delegate class and
// the storyboard from the manifest entry of that name under
// Info.plist "UIApplicationSceneManifest" > "UISceneConfigurations" >
// "UIWindowSceneSessionRoleApplication" (keys "UISceneConfigurationName",
// "UISceneDelegateClassName", "UISceneStoryboardFile").
class SceneConfiguration {
public:
    SceneConfiguration() = default;
    SceneConfiguration(QString name, SessionRole role);

    QString name() const { return name_; }
    SessionRole role() const { return role_; }
    // False when the manifest holds no configuration of this name.
    bool isInManifest() const { return inManifest_; }

    QString delegateClassName() const { return delegateClassName_; }
    void setDelegateClassName(const QString& name) { delegateClassName_ = name; }
    QString storyboardName() const { return storyboardName_; }
    void setStoryboardName(const QString& name) { storyboardName_ = name; }

private:
    QString name_;
    SessionRole role_ = SessionRole::WindowApplication;
    bool inManifest_ = false;
    QString delegateClassName_;
    QString storyboardName_;
};

// The session a scene belongs to.
class SceneSession {
public:
    explicit SceneSession(SessionRole role = SessionRole::WindowApplication,
                          QString persistentIdentifier = QStringLiteral("Default"))
        : role_(role), persistentIdentifier_(std::move(persistentIdentifier))
    {
    }
    SessionRole role() const { return role_; }
    QString persistentIdentifier() const { return persistentIdentifier_; }
    const SceneConfiguration& configuration() const { return configuration_; }
    void setConfiguration(SceneConfiguration configuration) { configuration_ = std::move(configuration); }

private:
    SessionRole role_;
    QString persistentIdentifier_;
    SceneConfiguration configuration_;
};

// What an app implements to follow its window scene. Every handler has an
// empty default. The platform sets window() from the scene's storyboard
// before sceneWillConnect runs.
class WindowSceneDelegate {
public:
    virtual ~WindowSceneDelegate() = default;

    Window* window() const { return window_; }
    void setWindow(Window* window) { window_ = window; }

    virtual void sceneWillConnect(Scene& scene, SceneSession& session, const ConnectionOptions& options);
    virtual void sceneDidDisconnect(Scene& scene);
    virtual void sceneDidBecomeActive(Scene& scene);
    virtual void sceneWillResignActive(Scene& scene);
    virtual void sceneWillEnterForeground(Scene& scene);
    virtual void sceneDidEnterBackground(Scene& scene);

    // Scene delegate classes by name, as the manifest names them.
    using Factory = std::function<std::unique_ptr<WindowSceneDelegate>()>;
    static void registerClass(const QString& className, Factory factory);
    // A new delegate of the named class, or none when no class has that name.
    static std::unique_ptr<WindowSceneDelegate> make(const QString& className);

private:
    QPointer<Window> window_;
};

// Registers a scene delegate class under a name when constructed; declare
// one at namespace scope in the class's source file:
//   const platform::ui::SceneDelegateClass<SceneDelegate> registration(QStringLiteral("SceneDelegate"));
template <class T>
struct SceneDelegateClass {
    explicit SceneDelegateClass(const QString& className)
    {
        WindowSceneDelegate::registerClass(className, [] { return std::make_unique<T>(); });
    }
};

class Scene : public QObject {
    Q_OBJECT
public:
    enum class ActivationState { Unattached, ForegroundActive, ForegroundInactive, Background };

    // A scene of `session`, with its delegate and window (each may be absent).
    // The scene owns both. `application` receives the app-level handlers.
    Scene(SceneSession session, std::unique_ptr<WindowSceneDelegate> delegate, std::unique_ptr<Window> window,
          Application* application = nullptr);
    ~Scene() override;

    SceneSession& session() { return session_; }
    WindowSceneDelegate* delegate() const { return delegate_.get(); }
    Window* window() const;
    ActivationState activationState() const { return state_; }

    // Hands the window to the delegate, calls sceneWillConnect, shows the
    // window and brings the scene into the foreground (inactive).
    void connect(const ConnectionOptions& options = {});
    // Sends the scene to the background if needed, then sceneDidDisconnect.
    void disconnect();

    // Moves the scene to `target` through the states the phone passes on
    // the way (active -> inactive -> background and back), calling the
    // scene delegate's handler and then the application delegate's at each
    // step. Moving to the current state does nothing. The window's events
    // call this; tests call it (or the verbs below) directly.
    void transition(ActivationState target);
    void activate() { transition(ActivationState::ForegroundActive); }
    void resignActive();
    void enterBackground() { transition(ActivationState::Background); }
    void enterForeground();

private:
    void step(ActivationState next);

    SceneSession session_;
    std::unique_ptr<WindowSceneDelegate> delegate_;
    QPointer<Window> window_;
    QPointer<Application> application_;
    ActivationState state_ = ActivationState::Unattached;
    ActivationState target_ = ActivationState::Unattached;
    bool inTransition_ = false;
};

} // namespace platform::ui
