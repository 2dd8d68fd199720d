/*
 * Drives the app's first screen through Bluetooth permission handling and every way it reaches the
 * home screen: a stored token, a renewal with the refresh token kept in the keychain, or a web
 * sign-in at the sandbox identity provider. The fixture shares one in-memory keychain, the
 * standard user defaults, a log capture and a virtual scheduler across its helpers. Each test
 * calls launch(), which puts the storyboard's initial screen in a new window, then reads the
 * result through home() or waitForHome(). Every home screen found is recorded, so TearDown can
 * check that no token text seen in the keychain or on a home screen reached the log.
 */
#include "NVXMID/MainController.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/ViewController.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"
#include "platform/oidc/Credential.h"
#include "platform/oidc/WebSignIn.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/SystemUrls.h"
#include "platform/ui/Window.h"
#include "sandbox/common/BundleCopy.h"
#include "sandbox/common/SandboxTls.h"
#include "sandbox/idp/IdentityProvider.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"
#include "support/ScopedExtraTrustedCa.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::bluetooth::ManagerState;
using platform::oidc::Credential;
using platform::oidc::IdToken;
using platform::oidc::Result;
using platform::oidc::Token;

namespace {

// The email and name the sandbox provider's web sign-in yields; the web sign-in tests expect them
// in the defaults afterwards.
const QString demoEmail = QStringLiteral("gildong.hong@nvx-air.example");
const QString demoName = QStringLiteral("홍길동");

// One message as the screen logs it makes five lines: an empty line, a rule of 31 '=' characters,
// the text, the rule again, and an empty line.
QStringList framed(const QString& text)
{
    const QString rule(31, QLatin1Char('='));
    return {QString(), rule, text, rule, QString()};
}

// The first framed message of every first launch, followed by the adapter state line; settingsLine
// is logged only when the confirm button goes to settings.
const QString permissionLine = QStringLiteral("[MainController > checkBluePermission() : 블루투스 사용 권한 요청 실시]");
const QString settingsLine = QStringLiteral("[MainController > intentAppSettings() : 앱 설정 화면 이동]");

// The system as a phone has it: the app's settings page has an address.
class PhoneUrls : public platform::ui::SystemUrls {
public:
    // A non-empty settings address lets the confirm button open it, and the test compares the
    // opened URL against this exact value.
    QString openSettingsURLString() const override { return QStringLiteral("app-settings:"); }
    // Records the URL instead of opening it, so the test can count what was opened.
    void open(const QUrl& url) override { opened << url; }
    QList<QUrl> opened;
};

// An in-memory keychain that can be told to refuse the sign-in client's credentials.
class TestKeychain : public platform::keychain::MemoryKeychain {
public:
    // Only names beginning with "oidc." are refused, so the refresh token kept under
    // "refreshToken" is still stored while credentials are refused.
    bool set(const QString& name, const QByteArray& value) override
    {
        if (refuseCredentials && name.startsWith(QLatin1String("oidc."))) return false;
        return MemoryKeychain::set(name, value);
    }
    void removeAll()
    {
        // Empties the keychain between cases, so each case starts with no credential and no kept
        // refresh token.
        for (const QString& name : names()) remove(name);
    }
    bool refuseCredentials = false;
};

// The sign-in screen as the app shows it, in a window, on the virtual main
// queue and the simulated radio, signing in at the sandbox identity
// provider. The home screen it presents talks to a gateway that refuses every
// connection, so its requests fail quietly.
class SignInScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(idp.start());
        // The bundle copy points the gateway at port 1 on the local host, where every connection
        // is refused, so the home screen's requests fail without a server.
        bundle = dir.filePath("bundle");
        ASSERT_TRUE(sandbox::writeBundleCopy(testsupport::TestEnvironment::sandboxBundlePath(), bundle,
                                             {{"GatewayHost", "https://127.0.0.1:1"}}));
        // The provider's configuration goes into the bundle; signInAtProvider reads the same file.
        ASSERT_TRUE(idp.writeOktaPropertyList(bundle + "/Okta.plist"));
        platform::Bundle::setMainResourcePath(bundle);
        // The sandbox CA is trusted for the whole test, so the TLS connections to the identity
        // provider succeed.
        ASSERT_TRUE(sandbox::writeCaCertificate(dir.filePath("ca.pem")));
        trustedCa.trust(dir.filePath("ca.pem"));
        qputenv("NVXMID_OIDC_USER_AGENT", "headless");
        // The radio starts powered on; tests that need another adapter state change it before they
        // launch.
        radio()->simulatePowerOn();
    }

    void TearDown() override
    {
        // Runs before the windows are cleared, while the home screens they own are still alive;
        // once destroyed, their QPointer entries turn null and their tokens could not be
        // collected.
        expectNoTokenInTheLog();
        windows.clear();
        // Resets the shared web sign-in to none, so the next test does not inherit it.
        platform::oidc::WebSignIn::setShared(nullptr);
    }

    static std::shared_ptr<platform::bluetooth::sim::SimulatedRadio> radio()
    {
        return platform::bluetooth::sim::Air::shared()->localRadio();
    }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

    // A later launch: the Bluetooth step of the first one is over.
    static void launchedBefore() { defaults().set("init", true); }

    // Starts the app's screen in a new window: it loads and comes into view.
    nvxmid::ViewController* launch()
    {
        auto window = std::make_unique<platform::ui::Window>();
        // The storyboard's initial screen becomes the root; makeKeyAndVisible loads it and brings
        // it into view, which starts its Bluetooth step or sign-in.
        window->setRootViewController(
            platform::ui::Storyboard::named(nvxmid::mainStoryboard())->instantiateInitialViewController());
        window->makeKeyAndVisible();
        // Null if the root is not the sign-in screen; the window is moved into windows so the
        // screen outlives this call.
        auto* screen = dynamic_cast<nvxmid::ViewController*>(window->rootViewController());
        windows.push_back(std::move(window));
        return screen;
    }

    nvxmid::MainController* home(nvxmid::ViewController* screen)
    {
        // The home screen is whatever the sign-in screen presented, so an alert gives null here;
        // each home found is recorded for the log check in TearDown.
        auto* presented = dynamic_cast<nvxmid::MainController*>(screen->presentedViewController());
        if (presented) seenHomes.push_back(presented);
        return presented;
    }

    nvxmid::MainController* waitForHome(nvxmid::ViewController* screen)
    {
        // Runs the virtual scheduler until the screen presents anything at all, which may also be
        // an alert; home() then keeps only a home screen.
        EXPECT_TRUE(testsupport::pump(env.scheduler(), [&] { return screen->presentedViewController() != nullptr; }));
        return home(screen);
    }

    // An ID token of the provider with these claims.
    IdToken idToken(const QJsonObject& claims)
    {
        // Issuer, subject and audience come first, so the given claims can add to them or override
        // them before the provider signs the whole set.
        QJsonObject all{{"iss", idp.issuer()}, {"sub", "00u1sandboxdemo0001"}, {"aud", "0oa8nvxmidsandbox01x"}};
        for (auto it = claims.begin(); it != claims.end(); ++it) all.insert(it.key(), it.value());
        auto token = IdToken::fromRaw(idp.sign(all));
        EXPECT_TRUE(token.has_value());
        return *token;
    }
    // A token as an earlier run kept it, issued `age` ago with a one-hour lifetime.
    Token storedToken(const QString& id, std::chrono::seconds age, std::optional<QString> refresh,
                      std::optional<IdToken> idTok)
    {
        // Issued at the scheduler's now minus age, with a 3600-second lifetime: an age of 600 s
        // leaves 3000 s of validity, while 2 h is already expired.
        return Token(id, "access-" + id, refresh, idTok, env.scheduler().now().addSecs(-age.count()), 3600);
    }
    Token storedToken(const QString& id, std::chrono::seconds age = 0s)
    {
        // The default carries its own refresh token and an ID token whose email is the id plus the
        // domain, which the valid-token test later finds in the defaults.
        return storedToken(id, age, "refresh-" + id, idToken({{"email", id + "@nvx-air.example"}, {"name", id}}));
    }
    // An ASSERT inside this void helper ends only the helper on failure, not the calling test.
    static void keep(const Token& token) { ASSERT_TRUE(Credential::store(token).ok()); }

    // A token straight from the provider, as a sign-in on an earlier run got it.
    Token signInAtProvider()
    {
        auto config = platform::oidc::Configuration::fromPropertyList(bundle + "/Okta.plist");
        EXPECT_TRUE(config.ok());
        // Signs in directly with the headless agent, outside any screen, so the provider has
        // recorded one authorization before the test's launch.
        platform::oidc::WebSignIn direct(config.value(), std::make_shared<platform::oidc::HeadlessAgent>());
        std::optional<Result<Token>> result;
        direct.signInWithBrowser(nullptr, [&](const Result<Token>& r) { result = r; });
        EXPECT_TRUE(testsupport::pump(env.scheduler(), [&] { return result.has_value(); }));
        EXPECT_TRUE(result && result->ok());
        return result->value();
    }

    // Counts authorize requests at the provider; a refresh-token grant does not use this endpoint,
    // so the count separates web sign-ins from renewals.
    int authorizations() { return idp.server().requests("/oauth2/default/v1/authorize").size(); }

    // The refresh token the screen keeps on its own in the keychain, apart from the one stored in
    // the credential.
    std::optional<QString> keychainRefreshToken() { return keychain.text("refreshToken"); }

    // Every token text the test has seen (stored, kept in the keychain, or
    // handed to a home screen) stays out of the log.
    void expectNoTokenInTheLog()
    {
        QStringList secrets;
        auto add = [&](const std::optional<QString>& text) {
            // Empty texts are skipped, because every line contains the empty string.
            if (text && !text->isEmpty()) secrets << *text;
        };
        for (const QString& name : keychain.names()) {
            const QByteArray value = keychain.get(name).value_or(QByteArray());
            const QJsonObject json = QJsonDocument::fromJson(value).object();
            // A value that is not a JSON object is taken as a bare token text, such as the kept
            // refresh token; a credential's JSON yields its three token fields.
            if (json.isEmpty()) add(QString::fromUtf8(value));
            for (const char* field : {"access_token", "refresh_token", "id_token"})
                add(json.value(field).toString());
        }
        for (const auto& presented : seenHomes) {
            // Home screens already destroyed are null and are skipped.
            if (!presented) continue;
            add(presented->accessToken);
            add(presented->refreshToken);
            add(presented->idToken);
        }
        for (const QString& line : log.lines())
            for (const QString& secret : secrets)
                EXPECT_FALSE(line.contains(secret)) << "a token reached the log: " << line.toStdString();
    }

    testsupport::TestEnvironment env;
    TestKeychain keychain;
    // Installs the in-memory keychain for the test's lifetime; declared after keychain, it is
    // destroyed before it.
    platform::keychain::ScopedKeychain keychainGuard{keychain};
    platform::LogCapture log;
    sandbox::IdentityProvider idp;
    QTemporaryDir dir;
    testsupport::ScopedExtraTrustedCa trustedCa;
    QString bundle;
    std::vector<std::unique_ptr<platform::ui::Window>> windows;
    // QPointer entries turn null when their home screen is destroyed, which the log check relies
    // on.
    std::vector<QPointer<nvxmid::MainController>> seenHomes;
};

} // namespace

TEST_F(SignInScreenTest, FirstLaunchWithBluetoothOnSignsInOnAppearanceAndAgainTwoSecondsAfterPowerOn)
{
    nvxmid::ViewController* screen = launch();
    // The first launch sets init at once, before the manager reports any state.
    EXPECT_TRUE(defaults().boolean("init"));
    EXPECT_EQ(log.lines(), framed(permissionLine));
    ASSERT_NE(screen->centralManager, nullptr);

    // The manager reports its state only when the scheduler runs, so only the permission line is
    // logged before this.
    env.scheduler().runUntilIdle(); // the manager's first state report
    EXPECT_EQ(log.lines(),
              framed(permissionLine) + framed("[MainController > CBCentralManager : 블루투스 활성 상태]"));

    // The sign-in started on appearance is still running when the delayed one
    // replaces it, exactly 2.0 s after the report.
    env.scheduler().advanceBy(1999ms);
    // At 1999 ms the sign-in started on appearance is still running; the 1 ms that follows
    // triggers the replacement and its result line.
    EXPECT_FALSE(log.contains("결과 값 : "));
    env.scheduler().advanceBy(1ms);
    EXPECT_TRUE(log.contains("결과 값 : The sign-in was replaced by a newer one."));

    nvxmid::MainController* presented = waitForHome(screen);
    ASSERT_NE(presented, nullptr);
    // token is set only on the web sign-in path; the stored-token path leaves it empty.
    EXPECT_TRUE(presented->token.has_value()) << "the web sign-in hands over the token object";
    // Although two sign-ins were started, the provider saw one authorization.
    EXPECT_EQ(authorizations(), 1);
}

TEST_F(SignInScreenTest, EachAdapterStateLogsItsFramedLineAndOnlyPowerOnSignsInAgain)
{
    struct Case {
        ManagerState state;
        const char* line;
    } cases[] = {
        {ManagerState::poweredOff, "[MainController > CBCentralManager : 블루투스 비활성 상태]"},
        {ManagerState::resetting, "[MainController > CBCentralManager : 블루투스 서비스 리셋]"},
        {ManagerState::unsupported, "[MainController > CBCentralManager : 기기가 블루투스를 지원하지 않습니다]"},
        {ManagerState::unknown, "[MainController > CBCentralManager : 블루투스 상태 알수 없음]"},
        {static_cast<ManagerState>(9), "[MainController > CBCentralManager : 블루투스 CASE DEFAULT]"},
        {ManagerState::poweredOn, "[MainController > CBCentralManager : 블루투스 활성 상태]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Destroying the windows ends the previous case's screen, so its pending sign-in cannot
        // log into this case.
        windows.clear(); // the earlier screen and its sign-in go away
        // Without init each launch is a first launch and runs the Bluetooth step again.
        defaults().remove("init");
        // The state is set before launch, so the manager's first report carries it.
        radio()->simulateStateChange(c.state);
        log.clear();
        nvxmid::ViewController* screen = launch(); // its sign-in on appearance is now running
        env.scheduler().runUntilIdle();
        EXPECT_EQ(log.lines(), framed(permissionLine) + framed(c.line));
        EXPECT_EQ(screen->presentedViewController(), nullptr) << "no alert";

        // A second sign-in would replace the running one.
        env.scheduler().advanceBy(5s);
        // Only poweredOn schedules the second sign-in, so only that case logs a replacement within
        // the 5 s.
        EXPECT_EQ(log.contains("결과 값 : The sign-in was replaced by a newer one."),
                  c.state == ManagerState::poweredOn);
    }

    // A later launch makes no central manager at all.
    windows.clear();
    log.clear();
    nvxmid::ViewController* later = launch();
    env.scheduler().runUntilIdle();
    // With init already set, no manager is created and nothing at all is logged.
    EXPECT_EQ(later->centralManager, nullptr);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(SignInScreenTest, RefusedPermissionShowsTheAlertWhoseButtonsOpenSettingsOrOnlyClose)
{
    PhoneUrls phone;
    // Installs the phone's URLs; setShared(nullptr) further down removes them to model the
    // desktop.
    platform::ui::SystemUrls::setShared(&phone);
    radio()->simulateStateChange(ManagerState::unauthorized);
    nvxmid::ViewController* screen = launch();
    env.scheduler().runUntilIdle();
    EXPECT_EQ(log.lines(),
              framed(permissionLine) + framed("[MainController > CBCentralManager : 블루투스 사용 권한 확인 필요]"));

    auto* alert = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "권한 설정 알림");
    EXPECT_EQ(alert->message(), "블루투스 사용 권한을 허용해주세요");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0].title(), "확인");
    EXPECT_EQ(alert->actions()[1].title(), "취소");
    // Both buttons use the default style; neither is a cancel or destructive style.
    for (const auto& action : alert->actions()) EXPECT_EQ(action.style(), platform::ui::AlertAction::Style::Default);
    EXPECT_FALSE(alert->isBeingPresented()) << "shown without animation";

    log.clear();
    // Confirming logs the settings line, opens the settings address once and dismisses the alert.
    alert->button("확인")->click();
    EXPECT_EQ(log.lines(), framed(settingsLine));
    EXPECT_EQ(phone.opened, QList<QUrl>{QUrl("app-settings:")});
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    log.clear();
    // The alert is shown again by calling the method directly, so the cancel button can be tried.
    screen->showPermissionAlert("블루투스 사용 권한을 허용해주세요");
    alert = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_NE(alert, nullptr);
    alert->button("취소")->click();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_TRUE(log.lines().isEmpty());
    // Cancel opens nothing, so the count stays at the one from the confirm.
    EXPECT_EQ(phone.opened.size(), 1);

    // The desktop names no settings page: the confirm button finds none and
    // does nothing.
    platform::ui::SystemUrls::setShared(nullptr);
    screen->intentAppSettings();
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(SignInScreenTest, SignInThatEndsWhileThePermissionAlertIsUpLeadsHomeOnceTheAlertCloses)
{
    radio()->simulateStateChange(ManagerState::unauthorized);
    nvxmid::ViewController* screen = launch();
    env.scheduler().runUntilIdle();
    auto* alert = qobject_cast<platform::ui::AlertController*>(screen->presentedViewController());
    ASSERT_NE(alert, nullptr);

    // The sign-in on appearance finishes while the alert is up; its token line in the log marks
    // that it has ended.
    ASSERT_TRUE(testsupport::pump(env.scheduler(), [&] { return log.contains("로그인 후 토큰 값 : "); }));
    EXPECT_EQ(screen->presentedViewController(), alert) << "the alert stays until the user closes it";
    // The home screen is presented as soon as the alert closes, so it is found without pumping the
    // scheduler.
    alert->button("취소")->click();
    nvxmid::MainController* presented = home(screen);
    ASSERT_NE(presented, nullptr);
    EXPECT_TRUE(presented->token.has_value());
}

TEST_F(SignInScreenTest, ValidStoredTokenGoesStraightToTheHomeScreen)
{
    struct Case {
        const char* what;
        std::optional<QString> tokenid;
        const char* used;
        const char* logged;
    } cases[] = {
        {"no tokenid", std::nullopt, "first", nullptr},
        {"tokenid names no credential", QString("gone"), "first", nullptr},
        {"tokenid names another credential", QString("second"), "second", nullptr},
        {"tokenid names an unreadable credential", QString("broken"), "first",
         "Token 검증 : The stored credential cannot be read."},
    };
    // Not a first launch, so there is no Bluetooth step and no alert.
    launchedBefore();
    // first is 600 s old and still valid; second is fresh. Each has its own refresh token and
    // email.
    const std::map<QString, Token> kept{{"first", storedToken("first", 600s)}, {"second", storedToken("second")}};
    keep(kept.at("first")); // the default credential
    keep(kept.at("second"));
    // A credential entry that is not a token, so reading it fails and the screen falls back to the
    // default credential.
    keychain.set("oidc.credential.broken", "not a token");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty QVariant stands for the case with no tokenid.
        defaults().set("tokenid", c.tokenid ? QVariant(*c.tokenid) : QVariant());
        // Removed in each case, so the kept refresh token checked afterwards was written by this
        // launch.
        keychain.remove("refreshToken");
        log.clear();
        const Token& used = kept.at(c.used);

        nvxmid::ViewController* screen = launch();
        nvxmid::MainController* presented = home(screen);
        ASSERT_NE(presented, nullptr) << "no sign-in sheet, no waiting";
        EXPECT_EQ(presented->accessToken, used.accessToken());
        EXPECT_EQ(presented->refreshToken, used.refreshToken());
        EXPECT_EQ(presented->idToken, used.idToken()->raw());
        // The stored-token path hands over only the token texts, no token object.
        EXPECT_FALSE(presented->token.has_value());
        EXPECT_EQ(presented->modalPresentationStyle(), platform::ui::ModalPresentationStyle::FullScreen);
        // On this path the sign-in screen's own fields are filled as well, unlike on the web path.
        EXPECT_EQ(screen->access_token, used.accessToken());
        EXPECT_EQ(screen->refreshToken, *used.refreshToken());
        EXPECT_EQ(screen->idToken, used.idToken()->raw());

        EXPECT_EQ(defaults().string("email"), QString(c.used) + "@nvx-air.example");
        EXPECT_EQ(defaults().string("tokenid"), QString(c.used));
        EXPECT_EQ(keychainRefreshToken(), used.refreshToken());
        EXPECT_TRUE(log.contains("유효한 토큰"));
        if (c.logged) {
            EXPECT_TRUE(log.lines().contains(c.logged));
        }
    }
    // No case sent the user to the provider.
    EXPECT_EQ(authorizations(), 0);
}

TEST_F(SignInScreenTest, ValidTokenWithoutRefreshTokenRemovesTheKeptOneAndMissingClaimsAreRemoved)
{
    launchedBefore();
    // No refresh token, and an ID token with only issuer, subject and audience, so there is
    // neither an email nor a name claim.
    keep(storedToken("bare", 0s, std::nullopt, idToken({})));
    keychain.setText("refreshToken", "older");
    defaults().set("email", "someone@nvx-air.example");

    nvxmid::MainController* presented = home(launch());
    ASSERT_NE(presented, nullptr);
    // An absent refresh token reaches the home screen as an empty string.
    EXPECT_EQ(presented->refreshToken, QString(""));
    EXPECT_FALSE(keychainRefreshToken().has_value());
    EXPECT_FALSE(defaults().contains("email"));
}

TEST_F(SignInScreenTest, TokenWhoseIdTokenDoesNotDecodeLeavesTheScreenIdle)
{
    launchedBefore();
    // No ID token at all, so decoding it fails and the screen stops before presenting anything.
    keep(storedToken("opaque", 0s, "refresh-opaque", std::nullopt));
    nvxmid::ViewController* screen = launch();
    // Runs every delayed step as well, so no later sign-in presents a home screen either.
    env.scheduler().runAllDelayed();

    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(log.lines(), QStringList({"유효한 토큰", "The token is not a JWT: it does not have three parts."}));
    // Nothing about the user is written: email, tokenid and the kept refresh token all stay
    // absent.
    EXPECT_FALSE(defaults().contains("email"));
    EXPECT_FALSE(defaults().contains("tokenid"));
    EXPECT_FALSE(keychainRefreshToken().has_value());
}

TEST_F(SignInScreenTest, WithoutAUsableTokenOrRefreshTokenTheWebSignInRuns)
{
    struct Case {
        const char* what;
        bool expiredTokenStored;
    } cases[] = {{"nothing stored", false}, {"expired token, keychain empty", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty keychain and no user defaults, with init set so the
        // Bluetooth step is skipped.
        keychain.removeAll();
        for (const char* key : {"email", "name", "tokenid"}) defaults().remove(key);
        defaults().set("init", true);
        if (c.expiredTokenStored) keep(storedToken("expired", 2h)); // carries a refresh token of its own
        log.clear();

        nvxmid::ViewController* screen = launch();
        nvxmid::MainController* presented = waitForHome(screen);
        ASSERT_NE(presented, nullptr);
        ASSERT_TRUE(presented->token.has_value());
        const Token& token = *presented->token;
        EXPECT_EQ(presented->accessToken, token.accessToken());
        EXPECT_EQ(presented->refreshToken, token.refreshToken());
        EXPECT_EQ(presented->idToken, token.idToken()->raw());
        EXPECT_TRUE(screen->access_token.isEmpty()) << "the web path leaves the screen's own fields alone";

        EXPECT_EQ(defaults().string("email"), demoEmail);
        EXPECT_EQ(defaults().string("name"), demoName);
        EXPECT_EQ(defaults().string("tokenid"), token.id());
        EXPECT_TRUE(log.lines().contains("로그인 후 토큰 값 : " + token.id()));
        const auto stored = Credential::with(token.id());
        ASSERT_TRUE(stored.ok() && stored.value().has_value());
        EXPECT_EQ(stored.value()->token().accessToken(), token.accessToken());
        ASSERT_TRUE(token.refreshToken().has_value());
        // The refresh token from the web sign-in is kept separately in the keychain, so a later
        // expiry can renew without the browser.
        EXPECT_EQ(keychainRefreshToken(), token.refreshToken()) << "the web sign-in keeps its refresh token";
    }

    // The next launch finds the token valid and keeps its refresh token.
    const QString tokenId = *defaults().string("tokenid");
    // The second launch takes the stored-token path, so it has no token object, and the kept
    // refresh token equals the credential's.
    nvxmid::MainController* next = home(launch());
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->token.has_value());
    EXPECT_EQ(keychainRefreshToken(), Credential::with(tokenId).value()->token().refreshToken());
}

TEST_F(SignInScreenTest, ExpiredTokenIsRenewedWithTheKeptRefreshToken)
{
    // A real token from the provider, so the renewal below can succeed at the same provider.
    const Token earlier = signInAtProvider();
    launchedBefore();
    // The stored token's own refresh token is not the one to use.
    keep(Token(earlier.id(), earlier.accessToken(), QString("stale"), earlier.idToken(), earlier.issuedAt(), 3600));
    // The keychain holds the provider's real refresh token while the credential holds "stale", so
    // a successful renewal shows the keychain one was used.
    keychain.setText("refreshToken", *earlier.refreshToken());
    defaults().set("name", "지난 이름");
    defaults().set("tokenid", earlier.id());
    // One second past the 3600-second lifetime, so the stored token has expired.
    env.scheduler().advanceBy(3601s);

    nvxmid::ViewController* screen = launch();
    nvxmid::MainController* presented = waitForHome(screen);
    ASSERT_NE(presented, nullptr);
    EXPECT_FALSE(presented->token.has_value()) << "a refresh, not a web sign-in";
    EXPECT_EQ(authorizations(), 1) << "only the earlier run's sign-in";

    const QString tokenId = *defaults().string("tokenid");
    const auto stored = Credential::with(tokenId);
    ASSERT_TRUE(stored.ok() && stored.value().has_value());
    const Token& renewed = stored.value()->token();
    EXPECT_FALSE(renewed.isExpired());
    EXPECT_EQ(presented->accessToken, renewed.accessToken());
    EXPECT_EQ(presented->refreshToken, renewed.refreshToken());
    EXPECT_EQ(presented->idToken, renewed.idToken()->raw());
    EXPECT_EQ(screen->access_token, renewed.accessToken());
    EXPECT_EQ(screen->idToken, renewed.idToken()->raw());
    EXPECT_EQ(defaults().string("email"), demoEmail);
    // The renewal leaves the stored name as it was.
    EXPECT_EQ(defaults().string("name"), QString("지난 이름"));
    EXPECT_EQ(keychainRefreshToken(), earlier.refreshToken()) << "this provider hands back the same refresh token";
}

// A provider that rotates refresh tokens spends the kept one at each renewal
// and revokes the sign-in when a spent one comes back: each successor must
// replace the kept one for the next renewal to work.
TEST_F(SignInScreenTest, TwoRenewalsInARowAtAProviderThatRotatesRefreshTokens)
{
    // Each refresh now hands out a new refresh token and spends the old one.
    idp.settings().rotateRefreshTokens = true;
    const Token earlier = signInAtProvider();
    launchedBefore();
    keep(earlier);
    defaults().set("tokenid", earlier.id());
    keychain.setText("refreshToken", *earlier.refreshToken());

    // Collects every refresh token used so far, so a reused one would show up.
    QStringList spent{*earlier.refreshToken()};
    for (int renewal = 1; renewal <= 2; ++renewal) {
        SCOPED_TRACE(renewal);
        // Each round lets the current token expire and then launches again.
        env.scheduler().advanceBy(3601s);
        nvxmid::MainController* presented = waitForHome(launch());
        ASSERT_NE(presented, nullptr);
        EXPECT_FALSE(presented->token.has_value()) << "a refresh, not a web sign-in";
        const std::optional<QString> kept = keychainRefreshToken();
        ASSERT_TRUE(kept.has_value());
        EXPECT_FALSE(spent.contains(*kept));
        EXPECT_EQ(*kept, presented->refreshToken);
        // The new refresh token becomes spent for the next round.
        spent << *kept;
    }
    EXPECT_EQ(authorizations(), 1) << "only the earlier run's sign-in";
}

TEST_F(SignInScreenTest, FailedRefreshFallsBackToTheWebSignIn)
{
    const Token earlier = signInAtProvider();
    launchedBefore();
    keep(earlier);
    keychain.setText("refreshToken", *earlier.refreshToken());
    // Revoking makes the kept refresh token fail, so the screen falls back to the web sign-in.
    idp.revokeRefreshTokens();
    env.scheduler().advanceBy(3601s);

    nvxmid::ViewController* screen = launch();
    nvxmid::MainController* presented = waitForHome(screen);
    ASSERT_NE(presented, nullptr);
    ASSERT_TRUE(presented->token.has_value());
    // The earlier run's sign-in plus the fallback's.
    EXPECT_EQ(authorizations(), 2);
    EXPECT_EQ(defaults().string("tokenid"), presented->token->id());
    // The revoked refresh token is replaced by the new grant's, so the next
    // expiry renews instead of failing into another web sign-in.
    EXPECT_EQ(keychainRefreshToken(), presented->token->refreshToken());
    // The kept refresh token now differs from the revoked one.
    EXPECT_NE(keychainRefreshToken(), earlier.refreshToken());
}

TEST_F(SignInScreenTest, FailedWebSignInOrRefusedCredentialStoreLeavesTheScreenIdle)
{
    launchedBefore();
    // The provider declines, so the web sign-in ends with a failed result line.
    idp.settings().approve = false;
    nvxmid::ViewController* screen = launch();
    ASSERT_TRUE(testsupport::pump(env.scheduler(), [&] { return log.contains("결과 값 : "); }));
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    // A failed sign-in writes no tokenid.
    EXPECT_FALSE(defaults().contains("tokenid"));

    // Signed in, but the token cannot be stored: what was written stays.
    idp.settings().approve = true;
    // From now on the keychain refuses credentials, while other keychain entries are still stored.
    keychain.refuseCredentials = true;
    log.clear();
    // Restarted directly on the same screen, without a new launch.
    screen->startSignIn();
    ASSERT_TRUE(testsupport::pump(env.scheduler(), [&] { return log.contains("The keychain refused to store the credential."); }));
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    // The name and tokenid were written before the store failed, and they stay.
    EXPECT_EQ(defaults().string("name"), demoName);
    EXPECT_TRUE(defaults().contains("tokenid"));
}
