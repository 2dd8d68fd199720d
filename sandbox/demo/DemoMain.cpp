// The sandbox demo: runs the app against the sandbox on this machine. It
// starts the identity provider, the gateway and a door reader (DemoWorld),
// links this process's simulated air to the app's over a local socket, and
// starts the app with the sandbox bundle, a fresh home folder and the
// headless sign-in agent. With a display the app opens its window and the
// demo lasts until it is closed. Without one the app runs offscreen and saves
// screenshots (the card, then a walk through the menu, the profile and the
// notices), and the demo ends by itself once the reader has accepted the
// card and the walk's pictures are saved, or fails after a time limit.
// Either way the app is stopped before the demo ends, also on SIGINT/SIGTERM.
// See sandbox/demo/README.md. Main thread.
#include "sandbox/demo/DemoWorld.h"

#include "platform/bluetooth/sim/AirLink.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace sim = platform::bluetooth::sim;

// What the app's screenshot walk logs once it has saved its last picture.
const QString walkShot = QStringLiteral("Screenshots: tour done");
// How long the app gets after SIGTERM before `stop` kills it.
constexpr auto stopGrace = 10s;

void say(const QString& text) { platform::log(QStringLiteral("[demo] ") + text); }

// The command line after parsing: absolute paths, and a time limit that is always positive.
struct Options {
    QString app;
    QString bundle;
    QString out;
    bool headless = false;
    std::chrono::seconds timeLimit{120};
};

// Runs the app as a child process and decides when the demo ends. It watches two conditions for a
// headless run: the reader accepting a card, and the app logging the end of its screenshot walk.
// Every way out goes through `stop`, which makes sure the app is gone before the event loop exits
// with the stored status.
class Demo : public QObject {
public:
    Demo(Options options, sandbox::DemoWorld& world, sim::AirLink& link)
        : options_(std::move(options)), world_(world), link_(link)
    {
    }

    // Gives false only for setup failures before the app launches. A failed launch or a timeout is
    // reported later through `fail`.
    bool start()
    {
        const QDir out(options_.out);
        home_ = out.filePath(QStringLiteral("home"));
        shots_ = out.filePath(QStringLiteral("screenshots"));
        // Clears the home and screenshot folders of an earlier run, so every run starts with an
        // empty home and old pictures cannot count as new ones.
        QDir(home_).removeRecursively();
        QDir(shots_).removeRecursively();
        if (!platform::makePrivateFolder(home_)) {
            say(QStringLiteral("FAILED: cannot make %1").arg(home_));
            return false;
        }
        appLog_.setFileName(out.filePath(QStringLiteral("app.log")));
        if (!appLog_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            say(QStringLiteral("FAILED: cannot write %1").arg(appLog_.fileName()));
            return false;
        }

        // Only the first acceptance is logged and counted; refusals and later acceptances are
        // ignored.
        world_.reader().setDecisionObserver([this](const sandbox::reader::DoorReader::Decision& d) {
            if (!d.accepted || accepted_) return;
            accepted_ = true;
            say(QStringLiteral("The door reader accepted the card %1.").arg(d.cardNumber));
            checkDone();
        });

        QStringList arguments{QStringLiteral("--bundle"), world_.bundlePath(), QStringLiteral("--home"), home_};
        QProcessEnvironment environment = world_.appEnvironment();
        // Tells the app where the air link listens, so its simulated air joins the demo's.
        environment.insert(QStringLiteral("NVXMID_SIM_AIR"), link_.serverPath());
        if (options_.headless) {
            arguments << QStringLiteral("--screenshots") << shots_;
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        app_.setProgram(options_.app);
        app_.setArguments(arguments);
        app_.setProcessEnvironment(environment);
        // Merging stderr into stdout lets `forwardOutput` see and log everything the app prints in
        // one ordered stream.
        app_.setProcessChannelMode(QProcess::MergedChannels);
        // The app is the demo's to stop: a terminal's Ctrl-C reaches the demo
        // only, and the app goes when the demo goes, however it ends.
        app_.setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        connect(&app_, &QProcess::started, this,
                [this] { say(QStringLiteral("NVXMID is running (process %1)").arg(app_.processId())); });
        connect(&app_, &QProcess::readyReadStandardOutput, this, [this] { forwardOutput(); });
        // Other process errors are left to `finished`; only a launch that never happened needs
        // handling here, since no finish follows it.
        connect(&app_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QStringLiteral("cannot start %1: %2").arg(options_.app, app_.errorString()));
        });
        connect(&app_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) { appEnded(code, status); });

        say(options_.headless ? QStringLiteral("Starting NVXMID offscreen; screenshots go to %1").arg(shots_)
                              : QStringLiteral("Starting NVXMID; close its window to end the demo"));
        app_.start();
        if (options_.headless) {
            // A single timer: if neither `stop` nor success has come by the limit, it fails. The
            // message names the first condition still missing, the card before the walk.
            platform::dispatch::Scheduler::current().postMain(
                [this] {
                    if (stopping_) return;
                    const QString missing = !accepted_ ? QStringLiteral("the door reader accepted no card")
                                                       : QStringLiteral("the screenshot walk did not end");
                    fail(QStringLiteral("after %1 s %2; see %3").arg(options_.timeLimit.count()).arg(missing,
                                                                                                 appLog_.fileName()));
                },
                options_.timeLimit);
        }
        return true;
    }

    // Ends the demo with `status`: stops the app first when it runs.
    void stop(int status)
    {
        if (stopping_) return;
        stopping_ = true;
        status_ = status;
        if (app_.state() == QProcess::NotRunning) {
            finish();
            return;
        }
        app_.terminate();
        // The app gets the grace period after SIGTERM. If it is still running then it is killed,
        // and its finish then ends the demo as usual.
        platform::dispatch::Scheduler::current().postMain(
            [this] {
                if (app_.state() == QProcess::NotRunning) return;
                say(QStringLiteral("NVXMID did not stop within %1 s; killing it").arg(stopGrace.count()));
                app_.kill();
            },
            stopGrace);
    }

    // Every failure ends with status 1, after logging the reason.
    void fail(const QString& why)
    {
        say(QStringLiteral("FAILED: ") + why);
        stop(1);
    }

private:
    // Keeps any unfinished line in `pending_` until its newline arrives. With "ab\ncd" buffered,
    // "ab" is logged and written to app.log, and "cd" waits for more output.
    void forwardOutput()
    {
        pending_ += app_.readAllStandardOutput();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            appLog_.write(line + '\n');
            // Flushing each line keeps app.log complete even if the demo is killed.
            appLog_.flush();
            platform::log(QStringLiteral("[NVXMID] ") + QString::fromUtf8(line));
            // Any line containing the marker ends the walk, whatever else the line holds.
            if (QString::fromUtf8(line).contains(walkShot)) {
                shotsDone_ = true;
                checkDone();
            }
        }
    }

    void checkDone()
    {
        // Only a headless run ever succeeds here, and only once both conditions hold and no stop
        // has begun; a windowed run ends when its window closes.
        if (!options_.headless || stopping_ || !accepted_ || !shotsDone_) return;
        QStringList files;
        QDirIterator it(shots_, {QStringLiteral("*.png")}, QDir::Files);
        while (it.hasNext()) files << it.next();
        // Sorted so the listing is the same from run to run, whatever order the directory gives.
        files.sort();
        say(QStringLiteral("Done: the door reader accepted the card; screenshots:"));
        for (const QString& file : files) say(QStringLiteral("  ") + file);
        say(QStringLiteral("The app's log: %1").arg(appLog_.fileName()));
        stop(0);
    }

    void appEnded(int code, QProcess::ExitStatus status)
    {
        // Reads what is left of the output. A last line without a newline gets one, so it is still
        // logged and checked for the walk's marker.
        forwardOutput();
        if (!pending_.isEmpty()) {
            pending_ += '\n';
            forwardOutput();
        }
        // An ending that `stop` asked for only completes the stop, using the status chosen there.
        if (stopping_) {
            finish();
            return;
        }
        const QString how = status == QProcess::CrashExit ? QStringLiteral("crashed")
                                                          : QStringLiteral("ended with status %1").arg(code);
        // Headless, the app must never end on its own before both conditions are met, so this is a
        // failure even when its status is 0.
        if (options_.headless) {
            fail(QStringLiteral("NVXMID %1 before the demo was done; see %2").arg(how, appLog_.fileName()));
            return;
        }
        say(QStringLiteral("NVXMID %1").arg(how));
        // Windowed, the demo ends with the app's own exit code, or 1 when it crashed.
        stop(status == QProcess::NormalExit ? code : 1);
    }

    // Leaves the event loop, so `exec` in main returns `status_`.
    void finish() { QCoreApplication::exit(status_); }

    Options options_;
    sandbox::DemoWorld& world_;
    sim::AirLink& link_;
    QProcess app_;
    QFile appLog_;
    QByteArray pending_;
    QString home_;
    QString shots_;
    bool accepted_ = false;
    bool shotsDone_ = false;
    bool stopping_ = false;
    int status_ = 0;
};

// On error this fills `*error` and returns nullopt through the comma operator; `error` must not be
// null.
std::optional<Options> parse(const QStringList& arguments, QString* error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs NVXMID against the sandbox services."));
    // The default program is the path fixed at build time.
    const QCommandLineOption app(QStringLiteral("app"), QStringLiteral("The NVXMID program."), QStringLiteral("path"),
                                 QStringLiteral(NVXMID_PROGRAM));
    const QCommandLineOption bundle(QStringLiteral("bundle"),
                                    QStringLiteral("The app's bundle folder (default: the one beside the program)."),
                                    QStringLiteral("path"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("The run's output folder."),
                                 QStringLiteral("path"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run offscreen even with a display (default: without one)."));
    const QCommandLineOption limit(QStringLiteral("time-limit"),
                                   QStringLiteral("Seconds a headless run may take (default 120)."),
                                   QStringLiteral("seconds"), QStringLiteral("120"));
    parser.addOptions({app, bundle, out, headless, limit});
    if (!parser.parse(arguments)) return *error = parser.errorText(), std::nullopt;
    Options options;
    options.app = QFileInfo(parser.value(app)).absoluteFilePath();
    // By default the bundle is the "bundle" folder beside the program.
    options.bundle = parser.isSet(bundle) ? parser.value(bundle)
                                          : QFileInfo(options.app).dir().filePath(QStringLiteral("bundle"));
    // The output folder has no default.
    if (!parser.isSet(out)) return *error = QStringLiteral("--out is missing"), std::nullopt;
    options.out = QFileInfo(parser.value(out)).absoluteFilePath();
    // Runs headless either on request or when neither an X11 nor a Wayland display is set.
    options.headless = parser.isSet(headless)
                       || (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    bool ok = false;
    const int seconds = parser.value(limit).toInt(&ok);
    // Zero, a negative value or text that is not a number is refused, so the timer always has a
    // positive delay.
    if (!ok || seconds <= 0) return *error = QStringLiteral("--time-limit needs a positive number"), std::nullopt;
    options.timeLimit = std::chrono::seconds(seconds);
    return options;
}

} // namespace

// Exits with 2 for a bad command line, 1 when setup fails, and otherwise the status the demo ends
// with.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QString error;
    const auto options = parse(application.arguments(), &error);
    if (!options) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    if (!QDir().mkpath(options->out)) {
        say(QStringLiteral("FAILED: cannot make %1").arg(options->out));
        return 1;
    }

    // The world's reader and the air link share one air, so the app's simulated radio reaches the
    // demo's reader.
    const auto air = sim::Air::shared();
    sandbox::DemoWorld world(air);
    if (!world.start(options->bundle, options->out, &error)) {
        say(QStringLiteral("FAILED: ") + error);
        return 1;
    }
    // A short socket name: socket paths are limited to about 100 characters.
    sim::AirLink link(air);
    // The process ID keeps two demos on one machine from clashing over the socket name.
    if (!link.listen(QStringLiteral("nvxmid-air-%1").arg(QCoreApplication::applicationPid()), &error)) {
        say(QStringLiteral("FAILED: the simulated air cannot listen: ") + error);
        return 1;
    }

    say(QStringLiteral("Output folder: %1").arg(options->out));
    say(QStringLiteral("Sandbox identity provider: %1 (demo user %2)")
            .arg(world.identityProvider().issuer(), world.identityProvider().settings().user.email));
    say(QStringLiteral("Sandbox gateway: %1").arg(world.gateway().host()));
    say(QStringLiteral("Door reader \"%1\" on the simulated air, linked at %2")
            .arg(world.reader().config().name, link.serverPath()));

    Demo demo(*options, world, link);
    // SIGINT or SIGTERM stops the app and ends with 130; any stop already under way keeps its own
    // status.
    platform::ui::onQuitSignals(&demo, [&demo] {
        say(QStringLiteral("Interrupted; stopping NVXMID"));
        demo.stop(130);
    });
    if (!demo.start()) return 1;
    return QCoreApplication::exec();
}
