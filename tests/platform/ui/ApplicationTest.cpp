/*
 * Tests the application lifecycle driven by an Info.plist scene manifest written into a temporary
 * bundle directory. On launch the app delegate is asked for a scene configuration, the scene
 * delegate is built from the class registered under the manifest's name, and the storyboard's
 * initial screen goes into a visible window. Both recording delegates append to one global
 * journal, so each test can compare the exact order of app and scene calls. Scene state changes
 * come from explicit transitions, named verbs, window events and the end of the run. Broken
 * manifests must be logged and end the run with status 1, and launch arguments set the home, the
 * bundle and the screenshot folder.
 */
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScreenshotWalk.h"
#include "platform/ui/Storyboard.h"

#include <QApplication>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Global because the framework creates the scene delegate from its registered name, so the test
// cannot hand it a list; SetUp clears it.
QStringList journal;

class RecordingAppDelegate : public ApplicationDelegate {
public:
    // Calls the base after recording so the default launch behaviour still applies.
    bool didFinishLaunchingWithOptions(Application& app, const LaunchOptions& options) override
    {
        journal << "app:didFinishLaunching";
        return ApplicationDelegate::didFinishLaunchingWithOptions(app, options);
    }
    // The base builds the configuration from the manifest; recording first puts app:configuration
    // before any scene call.
    SceneConfiguration configurationForConnecting(Application& app, const SceneSession& session,
                                                  const ConnectionOptions& options) override
    {
        journal << "app:configuration";
        return ApplicationDelegate::configurationForConnecting(app, session, options);
    }
    void applicationDidBecomeActive(Application&) override { journal << "app:didBecomeActive"; }
    void applicationWillResignActive(Application&) override { journal << "app:willResignActive"; }
    void applicationDidEnterBackground(Application&) override { journal << "app:didEnterBackground"; }
    void applicationWillEnterForeground(Application&) override { journal << "app:willEnterForeground"; }
};

class RecordingSceneDelegate : public WindowSceneDelegate {
public:
    void sceneWillConnect(Scene&, SceneSession& session, const ConnectionOptions&) override
    {
        // Records whether the delegate already has a window when it is told to connect, plus the
        // configuration's name, e.g. scene:willConnect(window,Default Configuration).
        journal << QStringLiteral("scene:willConnect(%1,%2)")
                       .arg(window() ? "window" : "no window", session.configuration().name());
    }
    void sceneDidDisconnect(Scene&) override { journal << "scene:didDisconnect"; }
    void sceneDidBecomeActive(Scene&) override { journal << "scene:didBecomeActive"; }
    void sceneWillResignActive(Scene& scene) override
    {
        journal << "scene:willResignActive";
        // The state is still active here, so the delegate hears of the change before it happens.
        EXPECT_EQ(scene.activationState(), Scene::ActivationState::ForegroundActive);
    }
    void sceneWillEnterForeground(Scene&) override { journal << "scene:willEnterForeground"; }
    void sceneDidEnterBackground(Scene&) override { journal << "scene:didEnterBackground"; }
};

class FirstScreen : public ViewController {};

// Registers the scene delegate under the name the manifest gives in UISceneDelegateClassName.
const SceneDelegateClass<RecordingSceneDelegate> sceneClass(QStringLiteral("RecordingSceneDelegate"));
// Makes FirstScreen, with identifier FirstVC, the initial screen of the storyboard named AppTest,
// which the manifest names.
const StoryboardScene<FirstScreen> firstScene(QStringLiteral("AppTest"), QStringLiteral("FirstVC"), InitialScene{});

// Builds the Info.plist map with a single application-role configuration; manifest("Other
// Configuration", "AppTest") thus yields no configuration called Default Configuration.
QVariantMap manifest(const QString& configurationName, const QString& storyboard)
{
    const QVariantMap configuration{{"UISceneConfigurationName", configurationName},
                                    {"UISceneDelegateClassName", QStringLiteral("RecordingSceneDelegate")},
                                    {"UISceneStoryboardFile", storyboard}};
    return {{"UIApplicationSceneManifest",
             QVariantMap{{"UISceneConfigurations",
                          QVariantMap{{"UIWindowSceneSessionRoleApplication", QVariantList{configuration}}}}}}};
}

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        journal.clear();
        ASSERT_TRUE(bundle.isValid());
        // Each test starts from a working manifest; the failure cases replace it through
        // useManifest.
        useManifest(manifest("Default Configuration", "AppTest"));
    }
    void TearDown() override { platform::Bundle::setMainResourcePath({}); }

    void useManifest(const QVariantMap& info)
    {
        // The file is written before the bundle path is set, so the main bundle reads the whole
        // file.
        ASSERT_TRUE(platform::plist::writeFileAtomically(bundle.filePath("Info.plist"), info));
        platform::Bundle::setMainResourcePath(bundle.path());
    }

    QTemporaryDir bundle;
};

using S = Scene::ActivationState;

} // namespace

TEST_F(ApplicationTest, LaunchConnectsTheConfiguredSceneWithItsStoryboardWindow)
{
    Application app(std::make_unique<RecordingAppDelegate>());
    EXPECT_EQ(Application::shared(), &app);
    app.launch();

    // Launch ends with the scene entering the foreground but not yet active.
    EXPECT_EQ(journal, QStringList({"app:didFinishLaunching", "app:configuration",
                                    "scene:willConnect(window,Default Configuration)", "scene:willEnterForeground"}));
    Scene* scene = app.scene();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->activationState(), S::ForegroundInactive);
    EXPECT_EQ(scene->session().configuration().storyboardName(), "AppTest");
    ASSERT_NE(scene->window(), nullptr);
    EXPECT_EQ(scene->delegate()->window(), scene->window());
    EXPECT_TRUE(scene->window()->isVisible());
    EXPECT_NE(dynamic_cast<FirstScreen*>(scene->window()->rootViewController()), nullptr);
    EXPECT_EQ(scene->window()->rootViewController()->storyboard(), Storyboard::named("AppTest"));
}

TEST_F(ApplicationTest, TransitionsCallSceneThenApplicationHandlersThroughEveryStep)
{
    struct Case {
        S from;
        S to;
        QStringList calls;
    };
    const std::vector<Case> cases = {
        {S::ForegroundInactive, S::ForegroundActive, {"scene:didBecomeActive", "app:didBecomeActive"}},
        {S::ForegroundActive, S::ForegroundInactive, {"scene:willResignActive", "app:willResignActive"}},
        {S::ForegroundActive, S::Background,
         {"scene:willResignActive", "app:willResignActive", "scene:didEnterBackground", "app:didEnterBackground"}},
        {S::Background, S::ForegroundInactive, {"scene:willEnterForeground", "app:willEnterForeground"}},
        {S::Background, S::ForegroundActive,
         {"scene:willEnterForeground", "app:willEnterForeground", "scene:didBecomeActive", "app:didBecomeActive"}},
        {S::ForegroundActive, S::ForegroundActive, {}},
        {S::Background, S::Background, {}},
    };
    for (const Case& c : cases) {
        // The states are printed as their enum numbers.
        SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(int(c.from)).arg(int(c.to)).toStdString());
        Application app(std::make_unique<RecordingAppDelegate>());
        app.launch();
        Scene& scene = *app.scene();
        // Brings the fresh scene to the starting state; clearing the journal afterwards keeps only
        // the calls of the step under test.
        scene.transition(c.from);
        journal.clear();
        // A jump over a state passes through it: Background to ForegroundActive goes by
        // ForegroundInactive and makes four calls, while a move to the current state makes none.
        scene.transition(c.to);
        EXPECT_EQ(journal, c.calls);
        EXPECT_EQ(scene.activationState(), c.to);
    }
}

TEST_F(ApplicationTest, NamedVerbsOnlyMoveFromTheirOwnState)
{
    Application app(std::make_unique<RecordingAppDelegate>());
    app.launch();
    Scene& scene = *app.scene();
    // Launch leaves the scene ForegroundInactive, so both resigning and entering the foreground do
    // nothing.
    scene.resignActive(); // not active: nothing
    EXPECT_EQ(scene.activationState(), S::ForegroundInactive);
    scene.enterForeground(); // not in the background: nothing
    EXPECT_EQ(scene.activationState(), S::ForegroundInactive);
    scene.activate();
    // The application state follows the scene: Active, then Background, then Inactive after
    // returning to the foreground.
    EXPECT_EQ(app.applicationState(), Application::State::Active);
    scene.enterBackground();
    EXPECT_EQ(app.applicationState(), Application::State::Background);
    scene.enterForeground();
    EXPECT_EQ(app.applicationState(), Application::State::Inactive);
}

TEST_F(ApplicationTest, WindowEventsDriveTheScene)
{
    Application app(std::make_unique<RecordingAppDelegate>());
    app.launch();
    Scene& scene = *app.scene();
    Window& window = *scene.window();

    // sendEvent delivers synchronously, so the state can be checked right after each event.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activate);
    EXPECT_EQ(scene.activationState(), S::ForegroundActive);

    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&window, &deactivate);
    EXPECT_EQ(scene.activationState(), S::ForegroundInactive);

    // The scene is activated again first, so minimising must resign the active state before
    // entering the background.
    QApplication::sendEvent(&window, &activate);
    journal.clear();
    window.showMinimized();
    EXPECT_EQ(scene.activationState(), S::Background);
    EXPECT_EQ(journal.first(), "scene:willResignActive");

    window.showNormal();
    EXPECT_EQ(scene.activationState(), S::ForegroundInactive);
    QApplication::sendEvent(&window, &activate);
    EXPECT_EQ(scene.activationState(), S::ForegroundActive);

    window.hide();
    EXPECT_EQ(scene.activationState(), S::Background);
    // After hide, the activation is ignored and the scene stays in the background.
    QApplication::sendEvent(&window, &activate); // late, for a window already gone
    EXPECT_EQ(scene.activationState(), S::Background);
}

TEST_F(ApplicationTest, EndOfTheRunSendsTheSceneToTheBackgroundAndDisconnectsIt)
{
    Application app(std::make_unique<RecordingAppDelegate>());
    app.launch();
    app.scene()->activate();
    journal.clear();
    // Queued, so quit runs only once exec has entered the loop, and exec then returns 0.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    EXPECT_EQ(app.exec(), 0);
    // Only scene entries are compared, since app calls interleave with them.
    EXPECT_EQ(journal.filter("scene:").mid(0, 2), QStringList({"scene:willResignActive", "scene:didEnterBackground"}));
    EXPECT_EQ(journal.last(), "scene:didDisconnect");
    EXPECT_EQ(app.scene()->activationState(), S::Unattached);
}

TEST_F(ApplicationTest, MissingConfigurationOrStoryboardIsSaidAndTheRunEnds)
{
    struct Case {
        QVariantMap info;
        QString said;
    };
    const std::vector<Case> cases = {
        {{}, "No scene configuration named \"Default Configuration\""},
        {manifest("Other Configuration", "AppTest"), "No scene configuration named"},
        {manifest("Default Configuration", "NoSuchStoryboard"), "Could not find a storyboard named \"NoSuchStoryboard\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        useManifest(c.info);
        // Captures log lines for the life of this iteration only.
        platform::LogCapture log;
        Application app(std::make_unique<RecordingAppDelegate>());
        app.launch();
        EXPECT_TRUE(log.contains(c.said)) << log.lines().join('\n').toStdString();
        EXPECT_EQ(app.scene()->window(), nullptr);
        // The failed launch ends the run by itself: exec returns 1 without any quit being queued.
        EXPECT_EQ(app.exec(), 1);
    }
}

TEST(LaunchArguments, HomeAndBundleOptionsAreAppliedAndOthersRefused)
{
    // Checked before applying, since the folder is process-wide state.
    EXPECT_EQ(ScreenshotWalk::folder(), QString()) << "no pictures unless asked for";
    // The first element is the program name; an option takes its value either as the next argument
    // or after =.
    EXPECT_EQ(applyLaunchArguments({"NVXMID", "--home", "/tmp/h", "--bundle=/tmp/b", "--screenshots", "/tmp/s"}),
              std::nullopt);
    EXPECT_EQ(platform::AppHome::path(), "/tmp/h");
    EXPECT_EQ(platform::Bundle::main()->resourcePath(), "/tmp/b");
    EXPECT_EQ(ScreenshotWalk::folder(), "/tmp/s");
    ScreenshotWalk::setFolder({});

    // Refused: an unknown option, an option with no value, an empty value after =, and a bare
    // argument; each yields an error value.
    for (const QStringList& bad : {QStringList{"NVXMID", "--nope"}, QStringList{"NVXMID", "--home"},
                                   QStringList{"NVXMID", "--bundle="}, QStringList{"NVXMID", "--screenshots="},
                                   QStringList{"NVXMID", "extra"}}) {
        SCOPED_TRACE(bad.join(' ').toStdString());
        EXPECT_TRUE(applyLaunchArguments(bad).has_value());
    }
    // Resets the process-wide paths so later tests are unaffected.
    platform::AppHome::setPath({});
    platform::Bundle::setMainResourcePath({});
}

TEST_F(ApplicationTest, ApplicationMainRunsUntilTheSystemAsksItToEnd)
{
    QTemporaryDir home;
    QByteArray program = "NVXMID", homeOption = "--home", homePath = home.path().toLocal8Bit(),
               bundleOption = "--bundle", bundlePath = bundle.path().toLocal8Bit();
    // The QByteArrays keep the strings alive while applicationMain runs; argc 5 leaves out the
    // null terminator.
    char* argv[] = {program.data(), homeOption.data(), homePath.data(), bundleOption.data(), bundlePath.data(), nullptr};
    // A termination request arriving while the loop runs ends it cleanly.
    QMetaObject::invokeMethod(qApp, [] { std::raise(SIGTERM); }, Qt::QueuedConnection);
    // Launches, runs the loop until SIGTERM arrives, and tears down, after which no shared
    // application remains.
    EXPECT_EQ(applicationMain<RecordingAppDelegate>(5, argv), 0);
    EXPECT_EQ(platform::AppHome::path(), home.path());
    EXPECT_TRUE(journal.contains("scene:willConnect(window,Default Configuration)"));
    EXPECT_EQ(journal.last(), "scene:didDisconnect");
    EXPECT_EQ(Application::shared(), nullptr);
    platform::AppHome::setPath({});
}
