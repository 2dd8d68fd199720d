#pragma once
// Where the user meets the identity provider during a web sign-in. The
// client opens the authorization address in a user agent; the sign-in ends
// when the provider's redirect reaches the client's loopback listener, so an
// agent only reports when it could not show the page or gave up. Main thread.
#include "platform/oidc/OidcError.h"

#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace platform::oidc {

class UserAgent {
public:
    using Failed = std::function<void(const OidcError&)>;
    virtual ~UserAgent() = default;
    // Shows `url` to the user; `window` is the window the sign-in was
    // started from (may be null). Calls `failed` at most once, later on the
    // main thread, when the page cannot be shown.
    virtual void open(const QUrl& url, QWidget* window, Failed failed) = 0;
    // The sign-in is over: stop whatever is still running; `failed` is not called after.
    virtual void close() {}
};

// The desktop's default web browser (QDesktopServices).
class SystemBrowserAgent : public UserAgent {
public:
    void open(const QUrl& url, QWidget* window, Failed failed) override;
};

// A browser without a screen, for tests and the demo against the sandbox
// identity provider, which approves its configured user at once: it fetches
// the authorization address (TLS checked with the HTTP client's trust) and
// follows the provider's redirect when it leads to the loopback interface.
// Any other answer (a login page, an error) makes it give up.
class HeadlessAgent : public UserAgent {
public:
    HeadlessAgent();
    ~HeadlessAgent() override;
    void open(const QUrl& url, QWidget* window, Failed failed) override;
    void close() override;

private:
    void get(const QUrl& url, bool isRedirect);
    void finished(QNetworkReply* reply, bool isRedirect);
    void giveUp(const QString& why);

    QPointer<QNetworkAccessManager> manager_;
    QPointer<QNetworkReply> reply_;
    Failed failed_;
};

// The agent that WebSignIn::shared() uses: the headless one when
// $NVXMID_OIDC_USER_AGENT is "headless" (the sandbox demo), else the system browser.
std::shared_ptr<UserAgent> defaultUserAgent();

} // namespace platform::oidc
