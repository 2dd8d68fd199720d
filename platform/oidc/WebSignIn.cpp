/*
 * Runs the browser sign-in through one State. signInWithBrowser starts an attempt, discovery leads
 * to openPage (listen, open the page), and the listener's redirect leads to redirected, which
 * exchanges the code. Each step carries the attempt number and acts only while that attempt is
 * still current, so late callbacks from a replaced or finished attempt do nothing.
 */
#include "platform/oidc/WebSignIn.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/WeakSelf.h"
#include "platform/oidc/AuthorizationRequest.h"
#include "platform/oidc/LoopbackListener.h"

#include <QPointer>
#include <QWidget>
#include <mutex>

namespace platform::oidc {

struct WebSignIn::State {
    Configuration config;
    OAuthClient client;
    std::shared_ptr<UserAgent> agent;

    // The sign-in in progress, if any.
    struct Attempt {
        // Numbers are handed out from State::attempts starting at 1, so 0 is never handed to an
        // attempt.
        quint64 number = 0;
        AuthorizationRequest request = AuthorizationRequest::create();
        std::unique_ptr<LoopbackListener> listener;
        QUrl redirectUri;
        QPointer<QWidget> window;
        Completion completion;
    };
    std::unique_ptr<Attempt> attempt;
    quint64 attempts = 0;

    // config is declared before client, so it is copied from `c` before `c` is moved into the
    // client.
    explicit State(Configuration c) : config(c), client(std::move(c)) {}

    bool isCurrent(quint64 number) const { return attempt && attempt->number == number; }
    void finish(quint64 number, Result<Token> result);
    void openPage(quint64 number, const ProviderMetadata& metadata);
    void redirected(quint64 number, const QUrl& redirect);

    WeakSelf<State> weakSelf{this};
};

void WebSignIn::State::finish(quint64 number, Result<Token> result)
{
    if (!isCurrent(number)) return;
    // The attempt is moved out first, so isCurrent() is already false for any call that this
    // cleanup triggers.
    std::unique_ptr<Attempt> done = std::move(attempt);
    done->listener->close();
    // The listener may be the caller; let it go once the call has returned.
    done->listener.release()->deleteLater();
    if (agent) agent->close();
    // The completion is posted rather than called, so it never runs inside the caller's stack,
    // such as within signInWithBrowser.
    dispatch::DispatchQueue::main().async(
        [completion = std::move(done->completion), result = std::move(result)] { completion(result); });
}

void WebSignIn::State::openPage(quint64 number, const ProviderMetadata& metadata)
{
    if (!isCurrent(number)) return;
    Attempt& current = *attempt;
    // port(0) yields 0 when the configured address names no port, and listening on port 0 takes a
    // free one.
    const quint16 port = static_cast<quint16>(std::max(0, config.redirectUri.port(0)));
    if (!current.listener->listen(port, config.redirectUri.path())) {
        finish(number, OidcError{OidcError::Code::UserAgent,
                                 QStringLiteral("The sign-in cannot listen for the browser's redirect on port %1.")
                                     .arg(port)});
        return;
    }
    current.redirectUri = config.redirectUri;
    // For example, a configured address without a port and a listener on free port 49152 give that
    // address with port 49152. Both the authorization page and the later code exchange use this
    // address.
    current.redirectUri.setPort(current.listener->port());
    current.listener->onRedirect =
        weakSelf.bind([number](State& self, const QUrl& redirect) { self.redirected(number, redirect); });
    const QUrl page = current.request.url(metadata.authorizationEndpoint, config, current.redirectUri);
    agent->open(page, current.window,
                weakSelf.bind([number](State& self, const OidcError& error) { self.finish(number, error); }));
}

void WebSignIn::State::redirected(quint64 number, const QUrl& redirect)
{
    if (!isCurrent(number)) return;
    // The redirect has arrived, so the agent is stopped before it could report a failure.
    if (agent) agent->close();
    const Result<QString> code = attempt->request.codeFromRedirect(redirect, config.issuer);
    // Any error from reading the redirect ends the attempt with that error.
    if (!code) {
        finish(number, code.error());
        return;
    }
    client.exchangeCode(code.value(), attempt->request, attempt->redirectUri,
                        weakSelf.bind([number](State& self, const Result<Token>& token) { self.finish(number, token); }));
}

WebSignIn::WebSignIn(Configuration configuration, std::shared_ptr<UserAgent> agent)
    : state_(std::make_unique<State>(std::move(configuration)))
{
    // A null agent falls back to the default chosen by defaultUserAgent().
    state_->agent = agent ? std::move(agent) : defaultUserAgent();
}

WebSignIn::~WebSignIn()
{
    // A sign-in still running ends here; its completion is not called.
    if (state_->attempt) {
        state_->attempt->listener->close();
        state_->attempt.reset();
    }
    if (state_->agent) state_->agent->close();
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<WebSignIn> sharedSignIn;
bool reportedUnusable = false;
} // namespace

std::shared_ptr<WebSignIn> WebSignIn::shared()
{
    std::lock_guard lock(sharedMutex);
    // Once made or installed, the same object is returned to every caller.
    if (sharedSignIn) return sharedSignIn;
    const Result<Configuration> config = Configuration::fromMainBundle();
    if (!config) {
        if (!reportedUnusable) platform::log(QStringLiteral("Sign-in unavailable: ") + config.error().description);
        // The flag keeps the log to one line until setShared() clears it.
        reportedUnusable = true;
        return nullptr;
    }
    sharedSignIn = std::make_shared<WebSignIn>(config.value());
    return sharedSignIn;
}

void WebSignIn::setShared(std::shared_ptr<WebSignIn> signIn)
{
    std::lock_guard lock(sharedMutex);
    sharedSignIn = std::move(signIn);
    reportedUnusable = false;
}

const Configuration& WebSignIn::configuration() const { return state_->config; }

OAuthClient& WebSignIn::client() { return state_->client; }

void WebSignIn::setUserAgent(std::shared_ptr<UserAgent> agent)
{
    state_->agent = agent ? std::move(agent) : defaultUserAgent();
}

void WebSignIn::signInWithBrowser(QWidget* window, Completion completion)
{
    State& s = *state_;
    // A running attempt ends first, and its completion gets Cancelled on the main queue.
    if (s.attempt)
        s.finish(s.attempt->number,
                 OidcError{OidcError::Code::Cancelled, QStringLiteral("The sign-in was replaced by a newer one.")});
    auto attempt = std::make_unique<State::Attempt>();
    // The counter only grows, so no callback from an earlier attempt can match this number.
    attempt->number = ++s.attempts;
    attempt->listener = std::make_unique<LoopbackListener>();
    attempt->window = window;
    attempt->completion = std::move(completion);
    const quint64 number = attempt->number;
    s.attempt = std::move(attempt);
    // Discovery may answer after another sign-in has started; finish and openPage then drop the
    // answer because its number is no longer current.
    s.client.discover(s.weakSelf.bind([number](State& self, const Result<ProviderMetadata>& metadata) {
        if (!metadata) {
            self.finish(number, metadata.error());
            return;
        }
        self.openPage(number, metadata.value());
    }));
}

} // namespace platform::oidc
