#pragma once
// The application object and the process entry. `applicationMain` plays the
// phone's application main: it takes the platform's launch options
// (--bundle PATH, --home PATH, --screenshots PATH), makes the Qt
// application, creates the app's delegate, launches
// (didFinishLaunchingWithOptions, then the one window scene connects with
// the configuration the delegate names) and runs the event loop until the
// window closes; its result is the run's exit status.
// Main thread only.
#include "platform/ui/Scene.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::ui {

class Application;

using LaunchOptions = QVariantMap;

// What an app implements to follow the application as a whole. Every
// handler has a default: launching succeeds, a connecting scene gets a
// configuration named "Default Configuration", the rest do nothing.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    // Kept for the delegate protocol's sake; the platform never sets it.
    Window* window() const { return window_; }
    void setWindow(Window* window) { window_ = window; }

    virtual bool didFinishLaunchingWithOptions(Application& application, const LaunchOptions& options);
    virtual SceneConfiguration configurationForConnecting(Application& application, const SceneSession& session,
                                                          const ConnectionOptions& options);
    virtual void didDiscardSceneSessions(Application& application, const std::vector<const SceneSession*>& sessions);

    virtual void applicationDidBecomeActive(Application& application);
    virtual void applicationWillResignActive(Application& application);
    virtual void applicationDidEnterBackground(Application& application);
    virtual void applicationWillEnterForeground(Application& application);

private:
    QPointer<Window> window_;
};

class Application : public QObject {
    Q_OBJECT
public:
    enum class State { Active, Inactive, Background };

    // Needs a QApplication. The delegate is owned; the object becomes
    // Application::shared() until it is destroyed.
    explicit Application(std::unique_ptr<ApplicationDelegate> delegate);
    ~Application() override;

    // The application of the process, or none before one is made.
    static Application* shared();

    ApplicationDelegate* delegate() const { return delegate_.get(); }
    State applicationState() const;
    // The connected window scene, if any.
    Scene* scene() const { return scene_.get(); }

    // didFinishLaunchingWithOptions (its result, as on the phone, matters
    // only for launches that open a URL, which the desktop has none of),
    // then connects the window scene: asks the delegate for its
    // configuration, makes the named scene delegate, takes a window with the
    // initial screen of the named storyboard, calls sceneWillConnect and
    // shows the window. What cannot be found is said on the console.
    void launch(const LaunchOptions& options = {});
    // Runs the event loop until the app quits; then the scene goes to the
    // background and disconnects. Returns the exit status of the loop (1,
    // with a console line, when the scene has no window to show).
    int exec();

    // Called by the scene at each life-cycle step (after the scene delegate).
    void sceneDidChange(Scene::ActivationState from, Scene::ActivationState to);

private:
    std::unique_ptr<ApplicationDelegate> delegate_;
    std::unique_ptr<Scene> scene_;
};

// Applies the platform's own command-line options: --home PATH (the app's
// home folder), --bundle PATH (the main bundle's folder) and
// --screenshots PATH (pictures of the screens as the run goes, for runs
// without a display; see ScreenshotWalk.h). Returns the
// error text for an unknown option or a missing value, else nothing.
std::optional<QString> applyLaunchArguments(const QStringList& arguments);

// Runs `handler` on the event loop when the process gets SIGINT or SIGTERM
// (the signal handler only writes to a socket pair). The notifier belongs to
// `owner`. Once per process.
void onQuitSignals(QObject* owner, std::function<void()> handler);

using DelegateFactory = std::function<std::unique_ptr<ApplicationDelegate>()>;
// The process entry's work; see the top of this file. Uses the running
// QApplication when there is one. Returns 2 on bad launch options.
int runApplication(int argc, char** argv, const DelegateFactory& makeDelegate);

// The entry an app's main calls with its delegate class:
//   int main(int argc, char** argv) { std::exit(platform::ui::applicationMain<AppDelegate>(argc, argv)); }
template <class Delegate>
int applicationMain(int argc, char** argv)
{
    return runApplication(argc, argv, [] { return std::make_unique<Delegate>(); });
}

} // namespace platform::ui
