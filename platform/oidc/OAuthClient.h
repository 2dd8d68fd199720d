#pragma once
// The OAuth side of the identity provider, for one configuration: discovery
// (cached once it succeeds), the provider's signing keys (cached, fetched
// again once when a token names an unknown key), the exchange of an
// authorization code (PKCE) and the refresh grant. Every token it hands over
// has passed the ID-token checks of IdTokenValidator.h. Requests go through
// the shared HttpClient, so TLS is verified with its trust. Call from the
// main thread; completions run later on the main queue, unless the client
// is destroyed first (then they are dropped).
#include "platform/oidc/AuthorizationRequest.h"
#include "platform/oidc/Configuration.h"
#include "platform/oidc/OidcError.h"
#include "platform/oidc/ProviderMetadata.h"
#include "platform/oidc/Token.h"

#include <QUrl>
#include <functional>
#include <memory>

namespace platform::oidc {

class OAuthClient {
public:
    using TokenCompletion = std::function<void(const Result<Token>&)>;
    using MetadataCompletion = std::function<void(const Result<ProviderMetadata>&)>;

    explicit OAuthClient(Configuration configuration);
    ~OAuthClient();

    const Configuration& configuration() const;

    // The provider's endpoints from "<issuer>/.well-known/openid-configuration".
    void discover(MetadataCompletion completion);

    // Exchanges the code a web sign-in received for a token with a new
    // identifier; the ID token must carry the request's nonce.
    void exchangeCode(const QString& code, const AuthorizationRequest& request, const QUrl& redirectUri,
                      TokenCompletion completion);

    // A new token from a refresh token. The new token keeps the identifier of
    // the stored credential that holds this refresh token (so storing it
    // replaces that credential), else it gets a new one.
    void refresh(const QString& refreshToken, TokenCompletion completion);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace platform::oidc
