#pragma once
// The ID-card home screen's gateway chain: the token exchange, the user-info
// request it leads to, and the install confirmation. Created with the values
// the presenting screen and the stores hold; the presenting screen sets the
// sign-in tokens before the chain starts. Main thread only: requests start
// there and their completions arrive there. A completion that arrives after
// the controller is gone is dropped.
#include "NVXMID/URLList.h"
#include "NVXMID/OktaToken.h"
#include "NVXMID/UserInfo.h"
#include "platform/http/HttpClient.h"

#include <QString>
#include <memory>
#include <optional>

namespace nvxmid {

class MainController {
public:
    MainController();
    virtual ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    // Handed over by the sign-in screen; only idToken is read (posted in the exchange).
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    // The gateway token: the keychain item "apigeeToken" at creation, then
    // each successful exchange's.
    std::optional<QString> apigeeToken;
    URLList url;
    QString apigeeURL; // gatewayHost() + "/oauth2/v1/token"
    QString clientID;  // gatewayClientID()
    QString email;     // the profile value "email", "" when absent

    // POSTs the ID token to the token endpoint; `gubun` (0 employee,
    // 1 partner) is passed on to the user-info request.
    virtual void requestGatewayToken(int gubun);
    // Without a token: nothing. Otherwise keeps the token (property and
    // keychain), starts the user-info request and, when the stored "version"
    // is absent or not this app's, the install confirmation.
    virtual void handleGatewayToken(const platform::http::DecodedResponse<OktaToken>& response, int gubun);

    // GETs the person's profile with the Bearer token and the "User-Token" header.
    virtual void requestUserInfo(const QString& token, const QString& email, int gubun);
    // Logs the outcome and the request's address.
    virtual void handleUserInfo(const platform::http::DecodedResponse<UserInfo>& response, const QString& token,
                                int gubun);

    // POSTs the e-mail and the app version to the confirm-install endpoint.
    virtual void confirmInstall(const QString& token, const QString& email);
    // Logs the address (and a failure); on success stores the version under "version".
    virtual void handleConfirmInstall(const platform::http::DataResponse& response);

private:
    // Completions hold a weak reference to this, so none runs on a destroyed controller.
    std::shared_ptr<MainController*> self_;
};

} // namespace nvxmid
