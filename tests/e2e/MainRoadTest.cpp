// The main road end to end. In one process: the app launched as its entry
// launches it, signing the demo user in at the sandbox identity provider with
// the headless agent, exchanging the ID token at the sandbox gateway, showing
// and storing the profile, advertising the card to a door reader on the same
// simulated air, and walking through the menu, profile and notice screens;
// then launched again, signing in by the stored token.
// As processes: the demo program, headless, as the README's run command
// starts it. Real scheduler and loopback TLS; every wait is bounded.
#include "NVXMID/AppDelegate.h"
#include "NVXMID/MainController.h"
#include "NVXMID/MenuController.h"
#include "NVXMID/NotiContentController.h"
#include "NVXMID/NotiController.h"
#include "NVXMID/UserViewController.h"
#include "NVXMID/ViewController.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"
#include "platform/oidc/WebSignIn.h"
#include "platform/ui/Application.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Window.h"
#include "sandbox/demo/DemoWorld.h"
#include "support/TestEnvironment.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"
#include "support/ScopedExtraTrustedCa.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <gtest/gtest.h>

using platform::ui::Application;

namespace {

const QString cardNumber = QStringLiteral("1234500000000000");
constexpr int roadMs = 30000;

class MainRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("NVXMID_OIDC_USER_AGENT", "headless");
        platform::AppHome::setPath(root.filePath("home"));
        QString error;
        ASSERT_TRUE(world.start(testsupport::TestEnvironment::sandboxBundlePath(), root.path(), &error))
            << error.toStdString();
        platform::Bundle::setMainResourcePath(world.bundlePath());
        trustedCa.trust(world.caFile());
    }

    void TearDown() override
    {
        app.reset();
        // The sign-in client's connections close while the Qt application still exists.
        platform::oidc::WebSignIn::setShared(nullptr);
        platform::Bundle::setMainResourcePath({});
        platform::AppHome::setPath({});
    }

    void launch()
    {
        app = std::make_unique<Application>(std::make_unique<nvxmid::AppDelegate>());
        app->launch();
    }

    nvxmid::MainController* home() const
    {
        auto* window = app && app->scene() ? app->scene()->window() : nullptr;
        return window ? qobject_cast<nvxmid::MainController*>(window->topViewController()) : nullptr;
    }

    // The home screen is up with the answer's values on its faces and its
    // photo, the install is confirmed, and the reader has let the card in.
    bool arrived() const
    {
        const auto* screen = home();
        return screen && screen->backView && screen->backView->back_sabun_txt->text() == "12345"
               && defaults().string("version") && defaults().string("fileURL")
               && world.reader().acceptedCount() > 0;
    }

    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

    platform::ui::ViewController* top() const { return app->scene()->window()->topViewController(); }
    template <class Screen>
    Screen* tapInto(QWidget* view) const
    {
        if (view) platform::ui::simulateTap(*view);
        return qobject_cast<Screen*>(top());
    }
    // A menu that has its notices.
    nvxmid::MenuController* withNotices(nvxmid::MenuController* menu) const
    {
        const bool arrived = menu && testsupport::waitUntil([&] { return !menu->noti_dict.isEmpty(); }, roadMs);
        return arrived ? menu : nullptr;
    }

    // From the card through the menu, the profile, the notice list and a
    // notice and back to the menu, by taps; the gateway token goes along.
    void walkTheMenuScreens() const
    {
        const QString token = world.gateway().issuedAccessTokens().last();
        auto* menu = withNotices(tapInto<nvxmid::MenuController>(home()->menuView));
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->apigeeToken, token);
        auto* profile = tapInto<nvxmid::UserViewController>(menu->userview);
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->userName->text(), "홍길동");
        menu = withNotices(tapInto<nvxmid::MenuController>(profile->backImg));
        ASSERT_TRUE(menu);
        auto* list = tapInto<nvxmid::NotiController>(menu->notiview);
        ASSERT_TRUE(list);
        platform::ui::simulateTap(*list->notiTableView, list->notiTableView->rectForRow({0, 0}).center());
        auto* notice = qobject_cast<nvxmid::NotiContentController*>(top());
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->apigeeToken, token);
        list = tapInto<nvxmid::NotiController>(notice->back_btn);
        ASSERT_TRUE(list);
        menu = withNotices(tapInto<nvxmid::MenuController>(list->backImg));
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->apigeeToken, token);
    }

    int webSignIns() const { return world.identityProvider().server().requests("/oauth2/default/v1/authorize").size(); }

    // Every token this run has seen: the sign-in client's stored credentials
    // and the keychain's items, what the home screen was handed, and the
    // gateway's; a JWT also by its payload and signature alone.
    QStringList secrets() const
    {
        QStringList out;
        auto add = [&](const std::optional<QString>& text) {
            if (!text || text->size() < 16) return;
            out << *text;
            const QStringList parts = text->split('.');
            if (parts.size() == 3) out << parts[1] << parts[2];
        };
        for (const QString& name : keychain.names()) {
            const QByteArray value = keychain.get(name).value_or(QByteArray());
            const QJsonObject json = QJsonDocument::fromJson(value).object();
            if (json.isEmpty()) add(QString::fromUtf8(value));
            for (const char* field : {"access_token", "refresh_token", "id_token"}) add(json.value(field).toString());
        }
        if (const auto* screen = home()) {
            add(screen->accessToken);
            add(screen->refreshToken);
            add(screen->idToken);
            add(screen->apigeeToken);
        }
        for (const QString& token : world.gateway().issuedAccessTokens()) add(token);
        return out;
    }

    void expectNoTokenInTheLog() const
    {
        const QStringList tokens = secrets();
        EXPECT_GE(tokens.size(), 4);
        const QStringList lines = log.lines();
        for (qsizetype i = 0; i < lines.size(); ++i)
            for (const QString& token : tokens)
                ASSERT_FALSE(lines[i].contains(token)) << "a token in log line " << i;
    }

    platform::LogCapture log;
    QTemporaryDir root;
    testsupport::ScopedExtraTrustedCa trustedCa;
    mutable platform::keychain::MemoryKeychain keychain;
    platform::keychain::ScopedKeychain keychainGuard{keychain};
    mutable sandbox::DemoWorld world{platform::bluetooth::sim::Air::shared()};
    std::unique_ptr<Application> app;
};

} // namespace

TEST_F(MainRoad, SignsInShowsAndStoresTheProfileOpensTheDoorAndSignsInAgainByTheStoredToken)
{
    launch();
    ASSERT_TRUE(testsupport::waitUntil([&] { return arrived(); }, roadMs)) << log.lines().join('\n').toStdString();
    EXPECT_GE(webSignIns(), 1);

    // The home screen shows the demo user's card (employee layout).
    const auto* screen = home();
    EXPECT_EQ(screen->frontView->profile_name->text(), "HONG GILDONG");
    EXPECT_EQ(screen->backView->back_department_text->text(), "운항본부");
    EXPECT_EQ(screen->backView->back_rank_text->text(), "대리");

    // The profile store, as the sign-in and home screens wrote it.
    const std::pair<const char*, QVariant> stored[] = {
        {"email", "gildong.hong@nvx-air.example"}, {"name", "홍길동"},        {"gubun", 0},
        {"sabun", "12345"},                        {"department", "운항본부"}, {"rank", "대리"},
        {"nameEng", "HONG GILDONG"},               {"expireDt", "2027-12-31"}, {"phoneNum", "010-1234-5678"},
        {"version", platform::Bundle::main()->string("CFBundleShortVersionString").value_or("?")},
    };
    for (const auto& [key, value] : stored) EXPECT_EQ(defaults().object(key).toString(), value.toString()) << key;
    EXPECT_FALSE(defaults().string("tokenid").value_or(QString()).isEmpty());
    const QString photo = QUrl(defaults().string("fileURL").value_or(QString())).toLocalFile();
    EXPECT_EQ(photo, QDir(platform::AppHome::documentsPath()).filePath("12345.jpg"));
    EXPECT_TRUE(QFileInfo(photo).size() > 0);

    // The keychain: the gateway's token, and the web sign-in's refresh token.
    EXPECT_EQ(keychain.text("apigeeToken"), world.gateway().issuedAccessTokens().last());
    EXPECT_FALSE(keychain.text("refreshToken").value_or(QString()).isEmpty());

    // The door reader let the card in: the employee number padded to 16 digits.
    for (const auto& decision : world.reader().decisions()) {
        EXPECT_TRUE(decision.accepted) << decision.reason.toStdString();
        EXPECT_EQ(decision.cardNumber, cardNumber);
    }
    EXPECT_TRUE(log.contains("DoorReader sandbox door: accepted card " + cardNumber));
    expectNoTokenInTheLog();

    // Bluetooth came on during the first launch, so the screen signs in once
    // more two seconds later; let that round end before counting, or its
    // sign-in and gateway requests land in the second launch's figures.
    if (log.contains(QStringLiteral("블루투스 활성 상태"))) {
        // Each sign-in ends in its token line or its failure line (the first
        // one fails as replaced when the second starts before it is done).
        const auto signInsEnded = [&] {
            const QStringList lines = log.lines();
            return lines.filter(QStringLiteral("로그인 후 토큰 값 : ")).size()
                   + lines.filter(QStringLiteral("결과 값 : ")).size();
        };
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return signInsEnded() >= 2 && arrived() && platform::http::HttpClient::shared().pendingCount() == 0;
            },
            roadMs))
            << log.lines().join('\n').toStdString();
    }

    // Launched again: the stored token goes straight on, without the web.
    app.reset();
    world.reader().clearDecisions();
    const int signInsBefore = webSignIns();
    const auto tokensBefore = world.gateway().issuedAccessTokens().size();
    launch();
    // The profile and the card are still on disk from the first run, so wait
    // for the new gateway token to reach the keychain, not only the gateway.
    const auto newTokenKept = [&] {
        const QStringList issued = world.gateway().issuedAccessTokens();
        return issued.size() > tokensBefore && keychain.text("apigeeToken") == issued.last();
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return arrived() && newTokenKept(); }, roadMs))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(webSignIns(), signInsBefore);
    ASSERT_TRUE(keychain.text("refreshToken").has_value());
    EXPECT_EQ(keychain.text("refreshToken"), home()->refreshToken);
    EXPECT_EQ(keychain.text("apigeeToken"), world.gateway().issuedAccessTokens().last());
    expectNoTokenInTheLog();

    // The menu, profile and notice screens pass the gateway token on and never log it.
    const QStringList tokens = secrets();
    walkTheMenuScreens();
    const QStringList lines = log.lines();
    for (qsizetype i = 0; i < lines.size(); ++i)
        for (const QString& token : tokens) ASSERT_FALSE(lines[i].contains(token)) << "a token in log line " << i;
}

#ifdef NVXMID_DEMO_PROGRAM

// The README's run command without a display: the demo program starts the
// services, the reader and the app, and ends by itself with screenshots of
// the sign-in screen, both pages of the card and the walk through the menu,
// profile, notices and parking, leaving no app behind.
TEST(DemoProgram, HeadlessRunEndsByItselfWithAnAcceptedCardAndScreenshots)
{
    QTemporaryDir out;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    QProcess demo;
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(NVXMID_DEMO_PROGRAM), {"--out", out.path(), "--time-limit", "90"});
    ASSERT_TRUE(demo.waitForStarted());
    QByteArray output;
    const bool ended = testsupport::waitUntil(
        [&] {
            output += demo.readAll();
            return demo.state() == QProcess::NotRunning;
        },
        120000);
    if (!ended) demo.kill();
    ASSERT_TRUE(ended) << output.toStdString();
    output += demo.readAll();
    const QString text = QString::fromUtf8(output);
    ASSERT_EQ(demo.exitCode(), 0) << text.toStdString();
    EXPECT_TRUE(text.contains("[demo] The door reader accepted the card " + cardNumber));

    const QStringList shots = QDir(out.filePath("screenshots")).entryList({"*.png"}, QDir::Files, QDir::Name);
    const QStringList walk = {"01-ViewController.png",   "02-MainController-page1.png", "03-MainController-page2.png",
                              "04-menu.png",             "05-profile.png",              "06-menu-from-profile.png",
                              "07-notice-list.png",      "08-notice.png",               "09-notice-at-its-end.png",
                              "10-notice-list-from-notice.png", "11-menu-from-notice-list.png", "12-parking.png",
                              "13-parking-picker.png",   "14-parking-second-car.png",   "15-menu-from-parking.png"};
    ASSERT_EQ(shots.join(' '), walk.join(' '));
    for (const QString& shot : shots)
        EXPECT_EQ(QImage(out.filePath("screenshots/" + shot)).size(), platform::ui::Window::phoneSize);

    // The run's home is private to its owner.
    EXPECT_EQ(QFileInfo(out.filePath("home")).permissions() & QFileDevice::Permissions(0x0777),
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);

    // The app's process is gone, and its log holds no JWT.
    const auto pid = QRegularExpression(R"(NVXMID is running \(process (\d+)\))").match(text).captured(1).toInt();
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);
    QFile appLog(out.filePath("app.log"));
    ASSERT_TRUE(appLog.open(QIODevice::ReadOnly));
    const QByteArray appText = appLog.readAll();
    EXPECT_TRUE(appText.contains("Screenshots: tour done"));
    EXPECT_FALSE(QRegularExpression(R"(eyJ[\w-]+\.eyJ[\w-]+)").match(QString::fromUtf8(appText)).hasMatch());
}

#endif
