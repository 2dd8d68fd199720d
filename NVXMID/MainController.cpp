#include "NVXMID/MainController.h"

#include "NVXMID/UserToken.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/keychain/Keychain.h"

namespace nvxmid {
namespace {

using platform::http::HttpClient;
using platform::http::Method;
using platform::http::Request;

const QString apigeeTokenItem = QStringLiteral("apigeeToken");
const QString versionKey = QStringLiteral("version");

QByteArray bearer(const QString& token) { return "Bearer " + token.toUtf8(); }

} // namespace

MainController::MainController()
    : apigeeToken(platform::keychain::Keychain::shared().text(apigeeTokenItem)),
      apigeeURL(gatewayHost() + QStringLiteral("/oauth2/v1/token")),
      clientID(gatewayClientID()),
      email(platform::UserDefaults::standard().string(QStringLiteral("email")).value_or(QString())),
      self_(std::make_shared<MainController*>(this))
{
}

MainController::~MainController() = default;

void MainController::requestGatewayToken(int gubun)
{
    const QByteArray credential = (clientID + QLatin1Char(':') + clientID).toUtf8().toBase64();
    Request request;
    request.method = Method::Post;
    request.url = apigeeURL;
    request.parameters = {{QStringLiteral("grant_type"), QStringLiteral("okta_id_token")},
                          {QStringLiteral("okta_id_token"), idToken}};
    request.headers = {{"Authorization", "Basic " + credential},
                       {"Content-Type", "application/x-www-form-urlencoded"}};
    std::weak_ptr<MainController*> self = self_;
    HttpClient::shared().requestDecodable<OktaToken>(
        request, &OktaToken::decode, [self, gubun](const platform::http::DecodedResponse<OktaToken>& response) {
            if (auto controller = self.lock()) (*controller)->handleGatewayToken(response, gubun);
        });
}

void MainController::handleGatewayToken(const platform::http::DecodedResponse<OktaToken>& response, int gubun)
{
    if (!response.value) return;
    const QString token = response.value->access_token;
    apigeeToken = token;
    platform::keychain::Keychain::shared().setText(apigeeTokenItem, token);

    requestUserInfo(token, email, gubun);

    const std::optional<QString> confirmed = platform::UserDefaults::standard().string(versionKey);
    if (confirmed && confirmed == appVersion()) return;
    confirmInstall(token, email);
}

void MainController::requestUserInfo(const QString& token, const QString& email, int gubun)
{
    Request request;
    request.url = url.baseURL + url.getUser;
    request.parameters = {{QStringLiteral("email"), email}};
    request.headers = {{"Authorization", bearer(token)}, {"User-Token", userTokenValue(email).toUtf8()}};
    std::weak_ptr<MainController*> self = self_;
    HttpClient::shared().requestDecodable<UserInfo>(
        request, static_cast<UserInfo (*)(const QByteArray&)>(&UserInfo::decode),
        [self, token, gubun](const platform::http::DecodedResponse<UserInfo>& response) {
            if (auto controller = self.lock()) (*controller)->handleUserInfo(response, token, gubun);
        });
}

void MainController::handleUserInfo(const platform::http::DecodedResponse<UserInfo>& response, const QString&, int)
{
    const QString outcome = response.value ? QString::fromUtf8(response.value->encode())
                                           : response.error->localizedDescription();
    platform::log(QStringLiteral("데이터 : ") + outcome);
    platform::log(QStringLiteral("확인 : ") + response.url.toString());
}

void MainController::confirmInstall(const QString& token, const QString& email)
{
    Request request;
    request.method = Method::Post;
    request.url = url.baseURL + url.setInstall;
    request.parameters = {{QStringLiteral("email"), email}, {QStringLiteral("version"), appVersion()}};
    request.headers = {{"Authorization", bearer(token)}};
    std::weak_ptr<MainController*> self = self_;
    HttpClient::shared().request(request, [self](const platform::http::DataResponse& response) {
        if (auto controller = self.lock()) (*controller)->handleConfirmInstall(response);
    });
}

void MainController::handleConfirmInstall(const platform::http::DataResponse& response)
{
    platform::log(response.url.toString());
    if (response.error) {
        platform::log(response.error->localizedDescription());
        return;
    }
    const std::optional<QString> version = appVersion();
    platform::UserDefaults::standard().set(versionKey, version ? QVariant(*version) : QVariant());
}

} // namespace nvxmid
