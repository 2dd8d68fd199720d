/*
 * Drives the app through launch, scene activation, resign-active, backgrounding and quit on a
 * simulated scheduler and Bluetooth air. It checks what the shared MobileCard does, what the log
 * captures and what the persistent store writes to disk. Each test builds an Application around an
 * AppDelegate through launch(), or a bare Scene with a SceneDelegate, under a TestEnvironment and
 * an in-memory keychain. Radio state reaches the card only when the scheduler runs, so tests call
 * runUntilIdle or advanceBy before expecting advertising. The air's transmission log and the
 * SQLite change counter show whether anything was sent or saved in between.
 */
#include "NVXMID/AppDelegate.h"
#include "NVXMID/SceneDelegate.h"
#include "NVXMID/ViewController.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "platform/ui/Application.h"
#include "support/TestEnvironment.h"
#include "vlmmcard/Errors.h"
#include "vlmmcard/MobileCard.h"

#include <QApplication>
#include <QFile>
#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::LogCapture;
using platform::ui::Application;
using platform::ui::Scene;

namespace {

// SQLite counts every committed write in its file header (offset 24).
QByteArray changeCounter(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // read(28).mid(24) keeps the four counter bytes, or fewer if the file is shorter. An
    // unopenable or missing file gives an empty array, so two reads of a missing file compare
    // equal.
    return file.read(28).mid(24);
}

// This counts every transmission the simulated air has logged. Tests compare two readings to show
// that nothing was sent in between.
size_t transmissionsSoFar() { return platform::bluetooth::sim::Air::shared()->log().size(); }

class AppLifeCycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sandbox settings without the "Okta" list: the sign-in screen
        // has no sign-in object, so it sends nothing anywhere. And a later
        // launch: its first-launch Bluetooth step stays out of these logs.
        env.setInfo(testsupport::TestEnvironment::sandboxInfo());
        // SetUp runs before each test body, so this value is already in place when launch() builds
        // the AppDelegate.
        platform::UserDefaults::standard().set("init", true);
    }

    // The app as the process entry starts it: launched, its scene connected
    // (foreground, not yet active).
    Application& launch()
    {
        // Each call replaces app, destroying any earlier Application. The delegate is handed to
        // the new Application.
        app = std::make_unique<Application>(std::make_unique<nvxmid::AppDelegate>());
        app->launch();
        return *app;
    }
    // There is no check here, so this is valid only after launch() has connected a scene.
    Scene& scene() { return *app->scene(); }
    // dynamic_cast yields null for any other delegate type, so this dereference relies on launch()
    // having installed an AppDelegate.
    nvxmid::AppDelegate& appDelegate() { return *dynamic_cast<nvxmid::AppDelegate*>(app->delegate()); }
    // Nothing creates this file until the first background save, as
    // BackgroundCreatesTheContainerOnceAndSavesNothingUnchanged checks.
    QString storePath() const { return env.homePath() + "/Library/TrbMcard.sqlite"; }

    // Lets the card learn that the radio is on, gives it card data and runs
    // the cycle until an advertisement is on the air.
    vlmmcard::MobileCard& advertisingCard()
    {
        auto& card = vlmmcard::MobileCard::sharedInstance();
        // This runs queued work so the card learns the radio state before it gets data. Without
        // it, activation only logs the unknown-state error, as in the first test.
        env.scheduler().runUntilIdle();
        card.setData(QStringLiteral("1234500000000000"), QStringLiteral("1234500000000000"));
        card.startAdvertising();
        // 300 ms of simulated time lets the cycle put its first advertisement on the air. EXPECT
        // rather than ASSERT, because a function returning a reference cannot use ASSERT.
        env.scheduler().advanceBy(300ms);
        EXPECT_TRUE(card.isAdvertising());
        return card;
    }

    testsupport::TestEnvironment env;
    platform::keychain::MemoryKeychain keychain;
    // Declared after keychain, so it is constructed after it and destroyed before it.
    platform::keychain::ScopedKeychain keychainGuard{keychain};
    // Declared last, so the app is destroyed first, before the keychain guard and the environment
    // it ran under.
    std::unique_ptr<Application> app;
};

} // namespace

TEST_F(AppLifeCycleTest, FirstActivationWithTheBluetoothStateNotYetKnownLogsOnlyTheError)
{
    launch();
    // Capture starts after launch, so only activation's lines are seen: the unknown-case CardError
    // written as textForm, " : ", then its description.
    LogCapture log;
    scene().activate();
    const vlmmcard::CardError expected(vlmmcard::CardError::Case::unknown);
    EXPECT_EQ(log.lines(), QStringList{expected.textForm() + " : " + expected.localizedDescription()});
    EXPECT_FALSE(vlmmcard::MobileCard::sharedInstance().isAdvertising());
}

TEST_F(AppLifeCycleTest, ActivationWhileAdvertisingLeavesTheAdvertisementAlone)
{
    launch();
    advertisingCard();
    // This is taken once the card is advertising. An equal count after activation proves that
    // activation sent nothing.
    const size_t before = transmissionsSoFar();
    const auto onAir = platform::bluetooth::sim::Air::shared()->onAir();
    ASSERT_EQ(onAir.size(), 1u);

    LogCapture log;
    scene().activate();
    EXPECT_EQ(log.lines(), QStringList{"모바일 카드 시작"});
    // A start call would have taken the current advertisement off the air.
    EXPECT_EQ(transmissionsSoFar(), before);
    const auto stillOnAir = platform::bluetooth::sim::Air::shared()->onAir();
    ASSERT_EQ(stillOnAir.size(), 1u);
    // An equal serial means the same advertisement as before, not a restarted one.
    EXPECT_EQ(stillOnAir.front().serial, onAir.front().serial);
}

TEST_F(AppLifeCycleTest, ActivationOfAStoppedCardStartsItsCycle)
{
    launch();
    // Here the card has data and a known radio state but was never started. Activation itself
    // starts it, and 300 ms later it is advertising.
    auto& card = vlmmcard::MobileCard::sharedInstance();
    env.scheduler().runUntilIdle();
    card.setData(QStringLiteral("1234500000000000"), QStringLiteral("1234500000000000"));
    LogCapture log;
    scene().activate();
    EXPECT_EQ(log.lines(), QStringList{"모바일 카드 시작"});
    env.scheduler().advanceBy(300ms);
    EXPECT_TRUE(card.isAdvertising());
}

TEST_F(AppLifeCycleTest, ResigningActiveStopsTheCardWhateverItsState)
{
    enum class Card { neverStarted, cyclingWithNothingOnAir, advertising };
    // Each pass builds a fresh Scene, but the card is the shared singleton, so its state can carry
    // over from one pass to the next.
    for (Card state : {Card::neverStarted, Card::cyclingWithNothingOnAir, Card::advertising}) {
        // This tags failures with the enum's number: 0, 1 or 2.
        SCOPED_TRACE(static_cast<int>(state));
        // The scene delegate alone: the application delegate's own stop
        // must not hide a missing one here.
        Scene scene(platform::ui::SceneSession(), std::make_unique<nvxmid::SceneDelegate>(), nullptr);
        scene.connect();
        if (state != Card::neverStarted) advertisingCard();
        scene.activate(); // a card never started fails here: its radio state is not known yet
        auto& card = vlmmcard::MobileCard::sharedInstance();
        auto radio = platform::bluetooth::sim::Air::shared()->localRadio();
        if (state == Card::cyclingWithNothingOnAir) {
            // The radio goes off while the cycle runs: nothing is on the air,
            // yet the cycle would resume once the radio is back.
            radio->simulatePowerOff();
            env.scheduler().runUntilIdle();
            ASSERT_FALSE(card.isAdvertising());
        }

        LogCapture log;
        scene.resignActive();
        // The same two lines, in this order, are expected in every state, even for a card that was
        // never started.
        EXPECT_EQ(log.lines(), QStringList({"동작 안함", "모바일 카드 종료"}));

        // Power comes back before the check, so a cycle still running would transmit within the 2
        // s that follow. The unchanged count proves the cycle ended.
        radio->simulatePowerOn();
        env.scheduler().runUntilIdle();
        const size_t before = transmissionsSoFar();
        env.scheduler().advanceBy(2s);
        EXPECT_FALSE(card.isAdvertising());
        EXPECT_EQ(transmissionsSoFar(), before) << "the cycle is over, not only the advertisement";
    }
}

TEST_F(AppLifeCycleTest, ApplicationResigningActiveStopsTheCardSilently)
{
    launch();
    auto& card = advertisingCard();
    LogCapture log;
    // This calls the app delegate directly, with no scene step, to show that its stop writes no
    // log line.
    appDelegate().applicationWillResignActive(*app);
    EXPECT_FALSE(card.isAdvertising());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(AppLifeCycleTest, BackgroundCreatesTheContainerOnceAndSavesNothingUnchanged)
{
    launch();
    EXPECT_FALSE(QFile::exists(storePath())) << "the container is made when first needed";
    LogCapture log;
    scene().enterBackground();
    EXPECT_TRUE(QFile::exists(storePath()));
    // This is the header counter after the first save. A later background with no changes must
    // leave it unchanged.
    const QByteArray counter = changeCounter(storePath());

    scene().activate();
    // The lines from activation are dropped, so only the second background's lines are compared.
    log.clear();
    scene().enterBackground();
    EXPECT_EQ(log.lines(), QStringList({"동작 안함", "모바일 카드 종료"})) << "the save itself logs nothing";
    EXPECT_EQ(changeCounter(storePath()), counter);
    // Two calls return the same object, so the container is built once and reused.
    EXPECT_EQ(&appDelegate().persistentContainer(), &appDelegate().persistentContainer());
}

TEST_F(AppLifeCycleTest, ChangedContextIsSavedOnBackground)
{
    launch();
    appDelegate().persistentContainer().viewContext().insert("Note", {{"text", "x"}});
    scene().enterBackground();
    EXPECT_FALSE(appDelegate().persistentContainer().viewContext().hasChanges());
    // A second container with the same name opens the file on disk, so the count of 1 proves the
    // insert reached the store and not only the context.
    platform::persistence::PersistentContainer reopened("TrbMcard");
    reopened.loadPersistentStores({});
    EXPECT_EQ(reopened.viewContext().fetch("Note").size(), 1);
}

TEST_F(AppLifeCycleTest, StoreThatCannotBeOpenedIsLoggedAndTheAppGoesOn)
{
    QFile blocker(env.homePath() + "/Library"); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    launch();
    LogCapture log;
    scene().enterBackground();
    // Exactly one line is expected: the Code=1 load error, with the store path in its user info.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("Unresolved error Error Domain=PersistenceErrorDomain Code=1 \""))
        << log.lines()[0].toStdString();
    EXPECT_TRUE(log.lines()[0].contains("\", [\"NSFilePath\": \"" + storePath() + "\""));

    // A save with changes into the missing store is logged the same way.
    log.clear();
    appDelegate().persistentContainer().viewContext().insert("Note", {{"text", "x"}});
    // A pending insert makes saveContext try to write. It fails again, now with Code=2, as a
    // single line.
    appDelegate().saveContext();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("Unresolved error Error Domain=PersistenceErrorDomain Code=2 "));

    log.clear();
    // This touches the singleton so it exists when the scheduler runs and can hear the radio
    // state.
    vlmmcard::MobileCard::sharedInstance();
    env.scheduler().runUntilIdle(); // the card learns that the radio is on
    scene().activate();
    EXPECT_EQ(log.lines(), QStringList{"모바일 카드 시작"}) << "the app carries on";
}

TEST_F(AppLifeCycleTest, LightAppearanceOnlyWhenTheSceneHasAWindow)
{
    const QPalette desktop = QApplication::palette();
    QPalette dark = desktop;
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    // A dark window colour is set app-wide to see where the light style is applied. The desktop
    // palette is put back at the end.
    QApplication::setPalette(dark);

    launch();
    ASSERT_NE(scene().window(), nullptr);
    EXPECT_EQ(scene().window()->overrideUserInterfaceStyle(), platform::ui::UserInterfaceStyle::Light);
    EXPECT_EQ(scene().window()->palette().color(QPalette::Window), QColor(Qt::white));

    Scene windowless(platform::ui::SceneSession(), std::make_unique<nvxmid::SceneDelegate>(), nullptr);
    windowless.connect();
    EXPECT_EQ(windowless.delegate()->window(), nullptr);
    // The window-less scene leaves the application palette dark, so the light colours are set per
    // window, not globally.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(20, 20, 20));
    QApplication::setPalette(desktop);
}

TEST_F(AppLifeCycleTest, AppStartsShowsTheSignInScreenAndQuitsCleanly)
{
    launch();
    platform::ui::Window* window = scene().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), platform::ui::Window::phoneSize);
    auto* signIn = dynamic_cast<nvxmid::ViewController*>(window->topViewController());
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(window->rootViewController(), signIn);
    EXPECT_TRUE(signIn->isViewLoaded());
    EXPECT_EQ(signIn->backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(signIn->geometry(), window->rect());
    EXPECT_NE(signIn->storyboard(), nullptr);

    scene().activate();
    LogCapture log;
    // A queued quit runs only once exec() enters the event loop, so exec returns 0 right after
    // starting.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    EXPECT_EQ(app->exec(), 0);
    // Quitting detaches the scene, and that path logs the same two lines as resign-active.
    EXPECT_EQ(scene().activationState(), Scene::ActivationState::Unattached);
    EXPECT_EQ(log.lines(), QStringList({"동작 안함", "모바일 카드 종료"}));
}
