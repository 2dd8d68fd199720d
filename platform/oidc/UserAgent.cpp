/*
 * Provides the two user agents. SystemBrowserAgent hands the address to the desktop; HeadlessAgent
 * fetches it itself and follows the provider's redirect to the loopback listener. HeadlessAgent
 * keeps one reply at a time in reply_ and the pending failure callback in failed_. close() clears
 * both, and each reply's handler checks reply_ so that answers to an aborted or replaced request
 * are ignored.
 */
#include "platform/oidc/UserAgent.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/NetworkManager.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace platform::oidc {
namespace {

OidcError agentError(const QString& why)
{
    return {OidcError::Code::UserAgent, QStringLiteral("The sign-in page could not be completed: %1").arg(why)};
}

} // namespace

void SystemBrowserAgent::open(const QUrl& url, QWidget* /*window*/, Failed failed)
{
    // The failure is posted to the main queue so that `failed` never runs inside open().
    if (QDesktopServices::openUrl(url)) return;
    dispatch::DispatchQueue::main().async(
        [failed] { failed(agentError(QStringLiteral("no web browser could be opened."))); });
}

HeadlessAgent::HeadlessAgent() = default;

HeadlessAgent::~HeadlessAgent()
{
    close();
    delete manager_.data();
}

void HeadlessAgent::open(const QUrl& url, QWidget* /*window*/, Failed failed)
{
    // Ends any earlier sign-in first, dropping its callback and aborting its request.
    close();
    failed_ = std::move(failed);
    // A fresh manager per sign-in: no connection verified under older trust is reused.
    delete manager_.data();
    manager_ = http::createNetworkManager();
    get(url, false);
}

void HeadlessAgent::get(const QUrl& url, bool isRedirect)
{
    QNetworkRequest request(url);
    // Redirects are manual so the provider's 302 is seen here and its target can be checked before
    // it is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = http::sendGet(*manager_, request);
    reply_ = reply;
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, isRedirect] {
        reply->deleteLater();
        if (reply != reply_) return; // closed or replaced
        reply_ = nullptr;
        finished(reply, isRedirect);
    });
}

void HeadlessAgent::finished(QNetworkReply* reply, bool isRedirect)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool answered = status != 0;
    if (isRedirect) {
        // The listener has the redirect now; what it answered is for a human to read.
        if (!answered) giveUp(QStringLiteral("the app's listener did not answer."));
        // Clearing failed_ ends this agent's part, so a later close() has nothing left to call.
        failed_ = nullptr;
        return;
    }
    if (!answered) {
        giveUp(QStringLiteral("the identity provider cannot be reached."));
        return;
    }
    // Location is resolved against the request's address, so a relative "/callback?code=x" stays
    // on the provider's https host and fails the loopback test.
    const QUrl target = reply->url().resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
    const bool toLoopback = target.scheme() == QLatin1String("http") &&
                            QHostAddress(target.host()) == QHostAddress(QHostAddress::LocalHost);
    if ((status != 302 && status != 303) || !toLoopback) {
        giveUp(QStringLiteral("the identity provider did not approve the sign-in automatically (status %1).")
                   .arg(status));
        return;
    }
    get(target, true);
}

void HeadlessAgent::giveUp(const QString& why)
{
    // The callback is moved out before it runs, so a call to open() or close() from inside it
    // cannot clear it or fire it again.
    Failed failed = std::move(failed_);
    failed_ = nullptr;
    if (failed) failed(agentError(why));
}

void HeadlessAgent::close()
{
    failed_ = nullptr;
    if (reply_) {
        // reply_ is cleared before abort(); the finished signal that abort() emits then finds no
        // match and skips finished().
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->abort();
    }
}

std::shared_ptr<UserAgent> defaultUserAgent()
{
    if (qEnvironmentVariable("NVXMID_OIDC_USER_AGENT") == QLatin1String("headless"))
        return std::make_shared<HeadlessAgent>();
    return std::make_shared<SystemBrowserAgent>();
}

} // namespace platform::oidc
