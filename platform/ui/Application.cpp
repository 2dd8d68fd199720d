/*
 * Starts and runs the app. runApplication makes or reuses the QApplication, applies the platform's
 * command-line options, tries to make the app home private and checks that the bundle's Info.plist
 * reads, then builds the Application, turns SIGINT and SIGTERM into a normal quit, launches and
 * runs the event loop. launch asks the delegate for a scene configuration, builds the scene
 * delegate and the window from the names it gives, and hands both to one Scene. The scene reports
 * each activation change back through sceneDidChange, which maps it onto the app delegate's
 * life-cycle calls.
 */
#include "platform/ui/Application.h"

#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Font.h"
#include "platform/ui/ScreenshotWalk.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::ui {
namespace {

// Set by the Application constructor and cleared only by that same object's destructor, so
// destroying an older Application does not clear a newer one.
Application* sharedApplication = nullptr;

// The signal handler writes to index 0 and the notifier watches index 1; -1 means the pair has not
// been made yet.
int signalSockets[2] = {-1, -1};

// Only write is used here because it is async-signal-safe; the byte's value does not matter, only
// its arrival, which the notifier turns into a call on the event loop.
void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalSockets[0], &byte, 1);
}

} // namespace

void onQuitSignals(QObject* owner, std::function<void()> handler)
{
    // If socketpair fails, nothing is installed and SIGINT and SIGTERM keep their default action.
    if (signalSockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0) return;
    auto* notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [handler = std::move(handler)] {
        char byte = 0;
        // Reading drains the byte so the notifier does not fire again for the same signal.
        [[maybe_unused]] auto got = ::read(signalSockets[1], &byte, 1);
        handler();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool ApplicationDelegate::didFinishLaunchingWithOptions(Application&, const LaunchOptions&) { return true; }

SceneConfiguration ApplicationDelegate::configurationForConnecting(Application&, const SceneSession& session,
                                                                   const ConnectionOptions&)
{
    return SceneConfiguration(QStringLiteral("Default Configuration"), session.role());
}

void ApplicationDelegate::didDiscardSceneSessions(Application&, const std::vector<const SceneSession*>&) {}
void ApplicationDelegate::applicationDidBecomeActive(Application&) {}
void ApplicationDelegate::applicationWillResignActive(Application&) {}
void ApplicationDelegate::applicationDidEnterBackground(Application&) {}
void ApplicationDelegate::applicationWillEnterForeground(Application&) {}

Application::Application(std::unique_ptr<ApplicationDelegate> delegate) : delegate_(std::move(delegate))
{
    sharedApplication = this;
}

Application::~Application()
{
    scene_.reset();
    if (sharedApplication == this) sharedApplication = nullptr;
}

Application* Application::shared() { return sharedApplication; }

Application::State Application::applicationState() const
{
    // With no scene, and in the unattached or foreground-inactive states, the app counts as
    // inactive.
    if (!scene_) return State::Inactive;
    switch (scene_->activationState()) {
    case Scene::ActivationState::ForegroundActive:
        return State::Active;
    case Scene::ActivationState::Background:
        return State::Background;
    default:
        return State::Inactive;
    }
}

void Application::launch(const LaunchOptions& options)
{
    // A second launch does nothing once the scene exists; the delegate's launch result is not
    // used.
    if (scene_) return;
    if (delegate_) delegate_->didFinishLaunchingWithOptions(*this, options);

    SceneSession session(SessionRole::WindowApplication);
    const ConnectionOptions connection;
    SceneConfiguration configuration = delegate_
                                           ? delegate_->configurationForConnecting(*this, session, connection)
                                           : SceneConfiguration(QStringLiteral("Default Configuration"), session.role());
    // The warning appears only when the configuration is not in the manifest and names neither a
    // scene delegate nor a storyboard; launching goes on either way.
    if (!configuration.isInManifest() && configuration.delegateClassName().isEmpty()
        && configuration.storyboardName().isEmpty()) {
        platform::log(QStringLiteral("No scene configuration named \"%1\" in the app's scene manifest")
                          .arg(configuration.name()));
    }

    std::unique_ptr<WindowSceneDelegate> sceneDelegate;
    if (!configuration.delegateClassName().isEmpty()) {
        sceneDelegate = WindowSceneDelegate::make(configuration.delegateClassName());
        if (!sceneDelegate)
            platform::log(QStringLiteral("Scene delegate class \"%1\" is not registered")
                              .arg(configuration.delegateClassName()));
    }

    // The window stays null when no storyboard is named or found, which exec then reports; a
    // storyboard without an initial controller still gets a window, with a null root.
    std::unique_ptr<Window> window;
    if (!configuration.storyboardName().isEmpty()) {
        if (auto storyboard = Storyboard::named(configuration.storyboardName())) {
            window = std::make_unique<Window>();
            auto initial = storyboard->instantiateInitialViewController();
            if (!initial)
                platform::log(QStringLiteral("Storyboard \"%1\" has no initial view controller")
                                  .arg(configuration.storyboardName()));
            window->setRootViewController(std::move(initial));
        } else {
            platform::log(QStringLiteral("Could not find a storyboard named \"%1\"").arg(configuration.storyboardName()));
        }
    }

    // scene_ is set before connect runs, so life-cycle calls the scene makes during connect
    // already find scene() set.
    session.setConfiguration(configuration);
    scene_ = std::make_unique<Scene>(std::move(session), std::move(sceneDelegate), std::move(window), this);
    scene_->connect(connection);
}

int Application::exec()
{
    // Returning 1 before the loop starts means a missing window ends the run at once instead of
    // running with nothing shown.
    if (!scene_ || !scene_->window()) {
        platform::log(QStringLiteral("The app's scene has no window to show"));
        return 1;
    }
    const int status = QApplication::exec();
    // Disconnecting after the loop returns covers both ways out, a closed window and a quit
    // signal, so the scene always leaves the foreground.
    scene_->disconnect();
    return status;
}

void Application::sceneDidChange(Scene::ActivationState from, Scene::ActivationState to)
{
    if (!delegate_) return;
    using S = Scene::ActivationState;
    // Background to ForegroundInactive calls applicationWillEnterForeground, ForegroundActive to
    // ForegroundInactive calls applicationWillResignActive, and any other move into
    // ForegroundInactive calls nothing.
    switch (to) {
    case S::ForegroundActive:
        delegate_->applicationDidBecomeActive(*this);
        break;
    case S::ForegroundInactive:
        if (from == S::ForegroundActive) delegate_->applicationWillResignActive(*this);
        if (from == S::Background) delegate_->applicationWillEnterForeground(*this);
        break;
    case S::Background:
        delegate_->applicationDidEnterBackground(*this);
        break;
    case S::Unattached:
        break;
    }
}

std::optional<QString> applyLaunchArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption home(QStringLiteral("home"), QStringLiteral("The app's home folder."), QStringLiteral("path"));
    const QCommandLineOption bundle(QStringLiteral("bundle"), QStringLiteral("The app's bundle folder."),
                                    QStringLiteral("path"));
    const QCommandLineOption screenshots(QStringLiteral("screenshots"),
                                         QStringLiteral("Save a picture of each screen into this folder."),
                                         QStringLiteral("path"));
    parser.addOption(home);
    parser.addOption(bundle);
    parser.addOption(screenshots);
    // Unknown options and options without a value fail here with the parser's text; a value given
    // as an empty string passes the parser, hence the checks below.
    if (!parser.parse(arguments)) return parser.errorText();
    // The parser takes the first word as the program name, so any further word is an error: app
    // extra reports Unexpected argument 'extra'.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    if (parser.isSet(home)) {
        if (parser.value(home).isEmpty()) return QStringLiteral("Option 'home' needs a folder.");
        // Options apply in order, so with a valid --home and an empty --bundle the home is already
        // set when the error returns.
        AppHome::setPath(parser.value(home));
    }
    if (parser.isSet(bundle)) {
        if (parser.value(bundle).isEmpty()) return QStringLiteral("Option 'bundle' needs a folder.");
        Bundle::setMainResourcePath(parser.value(bundle));
    }
    if (parser.isSet(screenshots)) {
        if (parser.value(screenshots).isEmpty()) return QStringLiteral("Option 'screenshots' needs a folder.");
        ScreenshotWalk::setFolder(parser.value(screenshots));
    }
    return std::nullopt;
}

int runApplication(int argc, char** argv, const DelegateFactory& makeDelegate)
{
    std::unique_ptr<QApplication> qtApplication;
    // An existing QApplication is used as it is and outlives this call; one made here is declared
    // first, so it is destroyed last on return, after application.
    if (!QApplication::instance()) qtApplication = std::make_unique<QApplication>(argc, argv);
    useFallbackFontByDefault();
    // Qt has taken its own options (-platform, ...) out of argv by now.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (auto error = applyLaunchArguments(arguments)) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        // Status 2 marks bad options, apart from status 1 for an unusable app.
        return 2;
    }

    // A home an older build left readable by others becomes private first.
    if (QString why; !makeHomePrivate(AppHome::path(), &why))
        platform::log(QStringLiteral("The app's home could not be made private: %1").arg(why));

    // Without its Info.plist the app has no scene to show; say why at once.
    if (const auto& why = Bundle::main()->infoReadError()) {
        platform::log(QStringLiteral("The app is unusable: the bundle's Info.plist cannot be read (%1).").arg(*why));
        return 1;
    }

    // The delegate is made only after every check has passed, so a failed start never constructs
    // it.
    Application application(makeDelegate());
    // SIGINT and SIGTERM end the run the way closing the window does, so the
    // scene still leaves the foreground and disconnects.
    onQuitSignals(&application, [] { QCoreApplication::quit(); });
    application.launch();
    // A ScreenshotWalk starts only when --screenshots gave a folder and launch produced a window;
    // it is parented to application and is destroyed with it.
    if (!ScreenshotWalk::folder().isEmpty() && application.scene() && application.scene()->window())
        new ScreenshotWalk(*application.scene()->window(), ScreenshotWalk::folder(), &application);
    return application.exec();
}

} // namespace platform::ui
