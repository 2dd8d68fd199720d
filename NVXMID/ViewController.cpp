#include "NVXMID/ViewController.h"

#include "NVXMID/MainController.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/ScreenSetUp.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/jwt/Jwt.h"
#include "platform/keychain/Keychain.h"
#include "platform/oidc/Credential.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Form.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/SystemUrls.h"
#include "platform/ui/Window.h"
#include "ui_ViewController.h"

#include <QPointer>
#include <QUrl>
#include <chrono>

namespace nvxmid {
namespace {

using platform::bluetooth::ManagerState;
using platform::oidc::Credential;
using platform::oidc::Result;
using platform::oidc::Token;

const platform::ui::StoryboardScene<ViewController> scene(mainStoryboard(), QStringLiteral("ViewController"),
                                                          platform::ui::InitialScene{});

const QString initKey = QStringLiteral("init");
const QString emailKey = QStringLiteral("email");
const QString nameKey = QStringLiteral("name");
const QString tokenIdKey = QStringLiteral("tokenid");
const QString refreshTokenItem = QStringLiteral("refreshToken");
constexpr std::chrono::milliseconds signInDelayAfterPowerOn{2000};

// A line the eye finds in a busy console: an empty line, a rule, the text,
// the rule again and an empty line.
void logFramed(const QString& text)
{
    const QString rule(31, QLatin1Char('='));
    platform::log(QLatin1Char('\n') + rule + QLatin1Char('\n') + text + QLatin1Char('\n') + rule + QLatin1Char('\n'));
}

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// Stores a text claim under `key`; a claim that is missing (or no text)
// removes the key, so no value of an earlier sign-in stays behind.
void storeClaim(const QString& key, const std::optional<QString>& claim)
{
    defaults().set(key, claim ? QVariant(*claim) : QVariant());
}

// The raw ID token; empty (which no decoder accepts) when the token has none.
QString rawIdToken(const Token& token) { return token.idToken() ? token.idToken()->raw() : QString(); }

} // namespace

ViewController::ViewController(QWidget* parent) : platform::ui::ViewController(parent) {}

ViewController::~ViewController()
{
    // No state report may reach a screen that is going away.
    if (centralManager) centralManager->setDelegate(nullptr);
}

std::shared_ptr<platform::oidc::WebSignIn> ViewController::auth()
{
    if (!auth_) auth_ = platform::oidc::WebSignIn::shared();
    return *auth_;
}

void ViewController::loadView()
{
    ui_ = std::make_unique<Ui::ViewController>();
    platform::ui::setUpForm(*ui_, this);
}

void ViewController::viewDidLoad()
{
    platform::ui::ViewController::viewDidLoad();
    setBackgroundColor(Qt::white);

    if (defaults().boolean(initKey)) return;
    defaults().set(initKey, true);
    checkBluePermission();
}

void ViewController::checkBluePermission()
{
    logFramed(QStringLiteral("[MainController > checkBluePermission() : 블루투스 사용 권한 요청 실시]"));
    centralManager = std::make_unique<platform::bluetooth::CentralManager>();
    centralManager->setDelegate(this);
}

void ViewController::centralManagerDidUpdateState(platform::bluetooth::CentralManager& central)
{
    switch (central.state()) {
    case ManagerState::unknown:
        logFramed(QStringLiteral("[MainController > CBCentralManager : 블루투스 상태 알수 없음]"));
        return;
    case ManagerState::resetting:
        logFramed(QStringLiteral("[MainController > CBCentralManager : 블루투스 서비스 리셋]"));
        return;
    case ManagerState::unsupported:
        logFramed(QStringLiteral("[MainController > CBCentralManager : 기기가 블루투스를 지원하지 않습니다]"));
        return;
    case ManagerState::unauthorized:
        logFramed(QStringLiteral("[MainController > CBCentralManager : 블루투스 사용 권한 확인 필요]"));
        showPermissionAlert(QStringLiteral("블루투스 사용 권한을 허용해주세요"));
        return;
    case ManagerState::poweredOff:
        logFramed(QStringLiteral("[MainController > CBCentralManager : 블루투스 비활성 상태]"));
        return;
    case ManagerState::poweredOn: {
        logFramed(QStringLiteral("[MainController > CBCentralManager : 블루투스 활성 상태]"));
        QPointer<ViewController> self = this;
        platform::dispatch::DispatchQueue::main().asyncAfter(signInDelayAfterPowerOn, [self] {
            if (self) self->startSignIn();
        });
        return;
    }
    }
    logFramed(QStringLiteral("[MainController > CBCentralManager : 블루투스 CASE DEFAULT]"));
}

void ViewController::showPermissionAlert(const QString& message)
{
    using platform::ui::AlertAction;
    auto alert = std::make_unique<platform::ui::AlertController>(QStringLiteral("권한 설정 알림"), message);
    QPointer<ViewController> self = this;
    alert->addAction(AlertAction(QStringLiteral("확인"), AlertAction::Style::Default, [self](const AlertAction&) {
        if (!self) return;
        self->intentAppSettings();
        self->presentPendingHome();
    }));
    alert->addAction(AlertAction(QStringLiteral("취소"), AlertAction::Style::Default, [self](const AlertAction&) {
        if (self) self->presentPendingHome();
    }));
    present(std::move(alert), false);
}

void ViewController::intentAppSettings()
{
    auto& system = platform::ui::SystemUrls::shared();
    const QUrl url(system.openSettingsURLString(), QUrl::StrictMode);
    if (url.isEmpty() || !url.isValid()) return;
    logFramed(QStringLiteral("[MainController > intentAppSettings() : 앱 설정 화면 이동]"));
    system.open(url);
}

void ViewController::startSignIn()
{
    auto signIn = auth();
    if (!signIn) return;
    QPointer<ViewController> self = this;
    signIn->signInWithBrowser(viewWindow(), [self](const Result<Token>& result) {
        if (self) self->handleSignIn(result);
    });
}

void ViewController::viewDidAppear(bool)
{
    // Deliberately no call to the base class: it does nothing the screen needs.
    std::optional<Token> token;
    if (const auto fallback = Credential::defaultCredential()) token = fallback->token();

    const QString tokenId = defaults().string(tokenIdKey).value_or(QString());
    const auto stored = Credential::with(tokenId);
    if (!stored)
        platform::log(QStringLiteral("Token 검증 : ") + stored.error().localizedDescription());
    else if (stored.value())
        token = stored.value()->token();

    if (!token) {
        renew();
        return;
    }
    if (token->isExpired()) {
        token.reset();
        renew();
        return;
    }

    platform::log(QStringLiteral("유효한 토큰"));
    const auto decoded = platform::jwt::decode(rawIdToken(*token));
    if (!decoded) {
        platform::log(decoded.error().localizedDescription());
        return;
    }
    storeClaim(emailKey, decoded.value().stringClaim(QStringLiteral("email")));
    defaults().set(tokenIdKey, token->id());
    auto& keychain = platform::keychain::Keychain::shared();
    if (token->refreshToken())
        keychain.setText(refreshTokenItem, *token->refreshToken());
    else
        keychain.remove(refreshTokenItem);

    access_token = token->accessToken();
    idToken = rawIdToken(*token);
    refreshToken = token->refreshToken().value_or(QString());
    presentHome(std::nullopt, access_token, refreshToken, idToken);
}

void ViewController::renew()
{
    // Always the refresh token kept in the keychain, never the one an expired
    // token carries.
    refreshToken = platform::keychain::Keychain::shared().text(refreshTokenItem).value_or(QString());
    if (refreshToken.isEmpty()) {
        startSignIn();
        return;
    }
    auto signIn = auth();
    if (!signIn) return;
    QPointer<ViewController> self = this;
    signIn->client().refresh(refreshToken, [self](const Result<Token>& result) {
        if (self) self->refreshCompletion(result);
    });
}

void ViewController::handleSignIn(const Result<Token>& result)
{
    if (!result) {
        platform::log(QStringLiteral("결과 값 : ") + result.error().localizedDescription());
        return;
    }
    const Token& token = result.value();
    // The refresh token of the new grant replaces the kept one at once: the
    // kept one belongs to an older grant, spent or revoked by now at a
    // provider that rotates them, and the next expiry renews with this item.
    if (token.refreshToken()) platform::keychain::Keychain::shared().setText(refreshTokenItem, *token.refreshToken());
    const auto decoded = platform::jwt::decode(rawIdToken(token));
    if (!decoded) {
        platform::log(decoded.error().localizedDescription());
        return;
    }
    storeClaim(emailKey, decoded.value().stringClaim(QStringLiteral("email")));
    storeClaim(nameKey, token.idToken()->stringClaim(QStringLiteral("name")));
    defaults().set(tokenIdKey, token.id());
    // The identifier is a random key of the credential store, not a secret.
    platform::log(QStringLiteral("로그인 후 토큰 값 : ") + token.id());

    const auto stored = Credential::store(token);
    if (!stored) {
        platform::log(stored.error().localizedDescription());
        return;
    }
    presentHome(token, token.accessToken(), token.refreshToken().value_or(QString()), rawIdToken(token));
}

void ViewController::refreshCompletion(const Result<Token>& result)
{
    QPointer<ViewController> self = this;
    platform::dispatch::DispatchQueue::main().async([self, result] {
        if (self) self->handleRefresh(result);
    });
}

void ViewController::handleRefresh(const Result<Token>& result)
{
    if (!result) {
        platform::log(result.error().localizedDescription());
        startSignIn();
        return;
    }
    const Token& token = result.value();
    // A provider that rotates refresh tokens has just spent the kept one, and
    // revokes the whole grant if it is sent again: its successor is kept at
    // once, before anything below can stop the handling.
    if (token.refreshToken()) platform::keychain::Keychain::shared().setText(refreshTokenItem, *token.refreshToken());
    const auto stored = Credential::store(token);
    if (!stored) {
        platform::log(stored.error().localizedDescription());
        return;
    }
    const auto decoded = platform::jwt::decode(rawIdToken(token));
    if (!decoded) {
        platform::log(decoded.error().localizedDescription());
        return;
    }
    storeClaim(emailKey, decoded.value().stringClaim(QStringLiteral("email")));
    defaults().set(tokenIdKey, token.id());

    access_token = token.accessToken();
    idToken = rawIdToken(token);
    refreshToken = token.refreshToken().value_or(QString());
    presentHome(std::nullopt, access_token, refreshToken, idToken);
}

void ViewController::presentHome(const std::optional<Token>& token, const QString& accessToken,
                                 const QString& refreshToken, const QString& idToken)
{
    auto home = fullScreenScene<MainController>(*this, QStringLiteral("MainVC"),
                                                platform::ui::ModalTransitionStyle::CoverVertical);
    if (!home) return;
    if (token) home->token = *token;
    home->accessToken = accessToken;
    home->refreshToken = refreshToken;
    home->idToken = idToken;
    // A sign-in that ends while the permission alert is up would otherwise be
    // lost (a screen presents one screen at a time), leaving the user on the
    // blank screen: the home screen follows once the alert closes.
    if (qobject_cast<platform::ui::AlertController*>(presentedViewController())) {
        pendingHome_ = std::move(home);
        return;
    }
    present(std::move(home), true);
}

void ViewController::presentPendingHome()
{
    if (pendingHome_) present(std::move(pendingHome_), true);
}

} // namespace nvxmid
