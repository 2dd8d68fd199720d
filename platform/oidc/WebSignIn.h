#pragma once
// The shared sign-in object: a web sign-in with the authorization-code flow
// and PKCE (S256), state and nonce. The authorization page opens in a user
// agent (the system browser by default); the provider's redirect comes back
// to a loopback listener on 127.0.0.1 at the configured redirect address
// (its port, or a free one when it names none), the state and the redirect
// are checked, the code is exchanged and the ID token validated before the
// token is handed over. A new sign-in cancels one still running (it ends
// with a Cancelled error). Main thread; results arrive on the main queue.
//
//   auto auth = platform::oidc::WebSignIn::shared();   // null without a usable "Okta" list
//   auth->signInWithBrowser(window, [](const Result<Token>& result) { ... });
//   auth->client().refresh(refreshToken, [](const Result<Token>& result) { ... });
#include "platform/oidc/Configuration.h"
#include "platform/oidc/OAuthClient.h"
#include "platform/oidc/OidcError.h"
#include "platform/oidc/Token.h"
#include "platform/oidc/UserAgent.h"

#include <functional>
#include <memory>

class QWidget;

namespace platform::oidc {

class WebSignIn {
public:
    using Completion = std::function<void(const Result<Token>&)>;

    // `agent`: where the authorization page opens; null means defaultUserAgent().
    explicit WebSignIn(Configuration configuration, std::shared_ptr<UserAgent> agent = nullptr);
    ~WebSignIn();
    WebSignIn(const WebSignIn&) = delete;
    WebSignIn& operator=(const WebSignIn&) = delete;

    // The process's sign-in object: the one installed with setShared(), else
    // one made from the main bundle's "Okta" property list on first request
    // and kept. Null while the list is missing or unusable (why is logged once).
    static std::shared_ptr<WebSignIn> shared();
    // Installs `signIn` as the shared object (tests, or an app pointed at
    // another provider); null forgets it, so the next shared() reads the bundle again.
    static void setShared(std::shared_ptr<WebSignIn> signIn);

    const Configuration& configuration() const;
    // The OAuth client this object is configured with (refresh goes through it).
    OAuthClient& client();
    void setUserAgent(std::shared_ptr<UserAgent> agent);

    // Starts a web sign-in from `window` (may be null). The completion gets
    // the token, or why there is none, later on the main queue.
    void signInWithBrowser(QWidget* window, Completion completion);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace platform::oidc
