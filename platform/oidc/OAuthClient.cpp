/*
 * Talks to the identity provider for the sign-in client. discover fetches and caches the provider
 * metadata. exchangeCode and refresh post to the token endpoint through tokenRequest, and any ID
 * token in the answer is checked against the cached key set, which is fetched once more when no
 * key matches. All mutable state lives in State, which OAuthClient owns, and every asynchronous
 * step reaches State through weakSelf. Both public token operations run discover first, because
 * tokenRequest and fetchKeys dereference metadata without checking it.
 */
#include "platform/oidc/OAuthClient.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/WeakSelf.h"
#include "platform/http/HttpClient.h"
#include "platform/jwt/JwtVerifier.h"
#include "platform/oidc/Credential.h"
#include "platform/oidc/IdTokenValidator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <optional>
#include <vector>

namespace platform::oidc {

// config is fixed at construction. metadata and keys are empty until the first successful fetch;
// keys is replaced whenever a forced fetch succeeds.
struct OAuthClient::State {
    Configuration config;
    std::optional<ProviderMetadata> metadata;
    std::optional<std::vector<jwt::PublicKey>> keys;

    using JsonCompletion = std::function<void(const Result<QJsonObject>&)>;
    using KeysCompletion = std::function<void(const Result<std::vector<jwt::PublicKey>>&)>;

    void getJson(const QUrl& url, JsonCompletion completion);
    void postForm(const QUrl& url, const http::Parameters& form, JsonCompletion completion);
    void fetchKeys(bool force, KeysCompletion completion);
    void tokenRequest(http::Parameters form, std::optional<QString> nonce, QString tokenId,
                      TokenCompletion completion);
    void checkIdToken(const QString& raw, std::optional<QString> nonce, bool retried,
                      std::function<void(const Result<std::optional<IdToken>>&)> completion);

    // Answers that arrive after the client is gone are dropped.
    WeakSelf<State> weakSelf{this};
};

namespace {

OidcError invalidResponse(const QString& why)
{
    return {OidcError::Code::InvalidResponse, QStringLiteral("The identity provider's answer is unusable: %1").arg(why)};
}

// An answer of the provider as a JSON object, or the error it stands for.
Result<QJsonObject> readAnswer(const http::DataResponse& response)
{
    // Statuses are not validated here, so every error means no usable answer
    // came: no connection, a time-out or an answer over the size limit.
    if (!response.statusCode || response.error)
        return OidcError{OidcError::Code::Network,
                         QStringLiteral("The identity provider cannot be reached: %1")
                             .arg(response.error ? response.error->localizedDescription() : QString())};
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    // statusCode is known to be set here, because the check above returned when it was missing.
    const int status = *response.statusCode;
    // A 2xx answer must be a JSON object; any other body makes the answer unusable.
    if (status >= 200 && status <= 299) {
        if (parseError.error != QJsonParseError::NoError || !doc.isObject())
            return invalidResponse(QStringLiteral("it is not a JSON object."));
        return doc.object();
    }
    // For other statuses, a body with an OAuth "error" becomes Refused, keeping that code.
    // Example: 400 with {"error":"invalid_grant"} and no description gives "refused the request:
    // invalid_grant". A 500 with an HTML body gives "answered with the status code 500".
    const QJsonObject body = doc.object();
    const QString error = body.value(QStringLiteral("error")).toString();
    if (!error.isEmpty()) {
        QString why = body.value(QStringLiteral("error_description")).toString();
        if (why.isEmpty()) why = error;
        return OidcError{OidcError::Code::Refused,
                         QStringLiteral("The identity provider refused the request: %1").arg(why), error};
    }
    return OidcError{OidcError::Code::Network,
                     QStringLiteral("The identity provider answered with the status code %1.").arg(status)};
}

template <typename T>
void deliver(std::function<void(const Result<T>&)> completion, Result<T> result)
{
    // Completion and result are moved into a task on the main queue, so the caller's completion
    // never runs inside the call that produced the result.
    dispatch::DispatchQueue::main().async([completion = std::move(completion), result = std::move(result)] {
        completion(result);
    });
}

} // namespace

void OAuthClient::State::getJson(const QUrl& url, JsonCompletion completion)
{
    http::Request request;
    request.url = url.toString(QUrl::FullyEncoded);
    request.headers = {{"Accept", "application/json"}};
    // Status checking is off so that non-2xx bodies reach readAnswer, which reads the OAuth error
    // out of them.
    request.validateStatus = false;
    http::HttpClient::shared().request(request, [completion = std::move(completion)](const http::DataResponse& r) {
        completion(readAnswer(r));
    });
}

void OAuthClient::State::postForm(const QUrl& url, const http::Parameters& form, JsonCompletion completion)
{
    http::Request request;
    request.method = http::Method::Post;
    request.url = url.toString(QUrl::FullyEncoded);
    request.parameters = form;
    request.headers = {{"Accept", "application/json"}};
    request.validateStatus = false;
    http::HttpClient::shared().request(request, [completion = std::move(completion)](const http::DataResponse& r) {
        completion(readAnswer(r));
    });
}

void OAuthClient::State::fetchKeys(bool force, KeysCompletion completion)
{
    // Cached keys are handed over synchronously, within this call, unless a fetch is forced.
    if (keys && !force) {
        completion(*keys);
        return;
    }
    // metadata must already be set here; every path that reaches this call has run discover.
    getJson(metadata->jwksUri, weakSelf.bind([completion = std::move(completion)](State& self, const auto& answer) {
        if (!answer) {
            completion(answer.error());
            return;
        }
        // A successful fetch replaces the cached set, including the set from before a forced
        // fetch.
        self.keys = jwt::keySetFromJson(answer.value());
        completion(*self.keys);
    }));
}

void OAuthClient::State::checkIdToken(const QString& raw, std::optional<QString> nonce, bool retried,
                                      std::function<void(const Result<std::optional<IdToken>>&)> completion)
{
    // retried doubles as force: the first attempt uses the cached keys, and the retry fetches them
    // again.
    fetchKeys(retried, weakSelf.bind([raw, nonce, retried, completion = std::move(completion)](
                                         State& self, const Result<std::vector<jwt::PublicKey>>& keys) {
        if (!keys) {
            completion(keys.error());
            return;
        }
        // The current time comes from the scheduler's clock, so expiry and issue time are judged
        // against it.
        const IdTokenExpectations expected{self.config.issuer, self.config.clientId, nonce,
                                           dispatch::Scheduler::current().now()};
        IdTokenCheck check = validateIdToken(raw, keys.value(), expected);
        // There is at most one retry. The second pass has retried set, so an unknown key then
        // falls through to the error below.
        if (check.unknownKey && !retried) {
            self.checkIdToken(raw, nonce, true, completion);
            return;
        }
        if (check.error) {
            completion(*check.error);
            return;
        }
        completion(std::optional<IdToken>(std::move(check.token)));
    }));
}

void OAuthClient::State::tokenRequest(http::Parameters form, std::optional<QString> nonce, QString tokenId,
                                      TokenCompletion completion)
{
    // client_id is added to every token request, since the client authenticates with no secret.
    form[QStringLiteral("client_id")] = config.clientId;
    postForm(metadata->tokenEndpoint, form,
             weakSelf.bind([nonce, tokenId, completion = std::move(completion)](State& self,
                                                                                const Result<QJsonObject>& answer) {
        if (!answer) {
            completion(answer.error());
            return;
        }
        const QJsonObject json = answer.value();
        const QString accessToken = json.value(QStringLiteral("access_token")).toString();
        const QString tokenType = json.value(QStringLiteral("token_type")).toString();
        const QJsonValue expiresIn = json.value(QStringLiteral("expires_in"));
        if (accessToken.isEmpty()) {
            completion(invalidResponse(QStringLiteral("it holds no access token.")));
            return;
        }
        if (tokenType.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0) {
            completion(invalidResponse(QStringLiteral("the token is not a bearer token.")));
            return;
        }
        // expires_in must be a JSON number that converts to a positive 64-bit integer. 3600
        // passes, while the text "3600" and the number 0 are refused.
        const std::optional<qint64> lifetime = toInt64(expiresIn.toDouble());
        if (!expiresIn.isDouble() || !lifetime || *lifetime <= 0) {
            completion(invalidResponse(QStringLiteral("it gives no lifetime.")));
            return;
        }
        std::optional<QString> refreshToken;
        // A refresh token that is missing or not text is left out rather than treated as an error.
        if (json.value(QStringLiteral("refresh_token")).isString())
            refreshToken = json.value(QStringLiteral("refresh_token")).toString();
        const QJsonValue idToken = json.value(QStringLiteral("id_token"));
        // A sign-in must prove who signed in; a refresh may leave the ID token out.
        if (nonce && !idToken.isString()) {
            completion(invalidResponse(QStringLiteral("it holds no ID token.")));
            return;
        }
        // The issue time is taken when the answer arrives, before the ID token check, and the
        // token's lifetime counts from here.
        const QDateTime issuedAt = dispatch::Scheduler::current().now();
        // Capturing by value makes makeToken copyable into the asynchronous ID-token completion
        // below.
        auto makeToken = [=](std::optional<IdToken> checked) {
            return Token(tokenId, accessToken, refreshToken, std::move(checked), issuedAt,
                         *lifetime, tokenType,
                         json.value(QStringLiteral("scope")).toString());
        };
        // Only a refresh can reach this point without an ID token; the token it produces carries
        // none.
        if (!idToken.isString()) {
            completion(makeToken(std::nullopt));
            return;
        }
        // For a refresh, nonce is empty, so the ID token's nonce is not compared.
        self.checkIdToken(idToken.toString(), nonce, false,
                          [completion, makeToken](const Result<std::optional<IdToken>>& checked) {
                              if (!checked) {
                                  completion(checked.error());
                                  return;
                              }
                              completion(makeToken(checked.value()));
                          });
    }));
}

OAuthClient::OAuthClient(Configuration configuration) : state_(std::make_unique<State>())
{
    state_->config = std::move(configuration);
}

OAuthClient::~OAuthClient() = default;

const Configuration& OAuthClient::configuration() const { return state_->config; }

void OAuthClient::discover(MetadataCompletion completion)
{
    // A cached answer is still delivered through the main queue, so discover's completion always
    // runs after the call returns.
    if (state_->metadata) {
        deliver<ProviderMetadata>(std::move(completion), *state_->metadata);
        return;
    }
    // The issuer is stored without a trailing slash, so this yields a single "/" before
    // ".well-known".
    const QUrl url(state_->config.issuer + QStringLiteral("/.well-known/openid-configuration"));
    state_->getJson(url, state_->weakSelf.bind([completion = std::move(completion)](State& self,
                                                                                     const Result<QJsonObject>& answer) {
        if (!answer) {
            completion(answer.error());
            return;
        }
        auto metadata = ProviderMetadata::fromJson(answer.value(), self.config.issuer);
        // Only successful discovery is cached; after a failure, the next call asks the provider
        // again.
        if (metadata) self.metadata = metadata.value();
        completion(metadata);
    }));
}

void OAuthClient::exchangeCode(const QString& code, const AuthorizationRequest& request, const QUrl& redirectUri,
                               TokenCompletion completion)
{
    discover(state_->weakSelf.bind([code, request, redirectUri, completion = std::move(completion)](
                                       State& self, const Result<ProviderMetadata>& metadata) {
        if (!metadata) {
            completion(metadata.error());
            return;
        }
        http::Parameters form{
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code"), code},
            {QStringLiteral("redirect_uri"), redirectUri.toString(QUrl::FullyEncoded)},
            {QStringLiteral("code_verifier"), request.codeVerifier()},
        };
        // Each sign-in gets a fresh identifier and stores its own credential. Passing the nonce
        // makes an ID token required and checked.
        self.tokenRequest(std::move(form), request.nonce(), Token::newIdentifier(), completion);
    }));
}

void OAuthClient::refresh(const QString& refreshToken, TokenCompletion completion)
{
    if (refreshToken.isEmpty()) {
        // An empty refresh token is refused without contacting the network. The error carries the
        // code invalid_grant in the same field a provider refusal fills.
        deliver<Token>(std::move(completion),
                       OidcError{OidcError::Code::Refused, QStringLiteral("There is no refresh token to use."),
                                 QStringLiteral("invalid_grant")});
        return;
    }
    discover(state_->weakSelf.bind([refreshToken, completion = std::move(completion)](
                                       State& self, const Result<ProviderMetadata>& metadata) {
        if (!metadata) {
            completion(metadata.error());
            return;
        }
        http::Parameters form{
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), refreshToken},
        };
        // Reuses the identifier of the stored credential that holds this refresh token, so the
        // refreshed token replaces that credential when it is stored. A refresh token not found in
        // the keychain gets a new identifier.
        const QString tokenId = Credential::idForRefreshToken(refreshToken).value_or(Token::newIdentifier());
        self.tokenRequest(std::move(form), std::nullopt, tokenId, completion);
    }));
}

} // namespace platform::oidc
