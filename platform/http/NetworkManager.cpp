#include "platform/http/NetworkManager.h"
#include "platform/http/HostNameCheck.h"
#include "platform/http/TlsTrust.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QSslConfiguration>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::http {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("platform::http::NetworkManager", text); }

// Where a guard keeps its reason on the reply it ended.
constexpr const char* refusalProperty = "nvxRefusal";

std::vector<QPointer<QNetworkAccessManager>>& liveManagers()
{
    static std::vector<QPointer<QNetworkAccessManager>> managers;
    return managers;
}

void deleteLiveManagers()
{
    // Deleting a manager ends its HTTP thread, which closes the connections
    // it kept alive while the TLS backend can still free their state.
    std::vector<QPointer<QNetworkAccessManager>> managers;
    managers.swap(liveManagers());
    for (const auto& manager : managers) delete manager.data();
}

// A request body that can be read once. Qt rewinds the body to send a
// request again; this one refuses, so Qt gives up with an error instead.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return (data_.size() - position_) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* out, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, data_.size() - position_);
        if (count <= 0) return -1; // all of it was read: the end
        std::memcpy(out, data_.constData() + position_, static_cast<size_t>(count));
        position_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 position_ = 0;
};

int defaultPort(const QUrl& url) { return url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80; }

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// Ends `reply` at once and keeps the reason; the first reason stays.
void refuse(QNetworkReply& reply, const QString& why)
{
    if (!reply.property(refusalProperty).isNull()) return;
    reply.setProperty(refusalProperty, why);
    reply.abort();
}

// Runs once the handshake passed Qt's checks, while Qt waits to send the
// request. Qt announces a handshake to one request only: others waiting for
// the same connection (over HTTP/2 every request to the origin) are ended
// here too, and the connection is not used again.
void checkPeerName(QNetworkReply& reply)
{
    const QString peerName =
        reply.request().peerVerifyName().isEmpty() ? reply.url().host() : reply.request().peerVerifyName();
    if (tls::certificateNamesHost(reply.sslConfiguration().peerCertificate(), peerName)) return;
    const QString why = tr("The server's certificate is not valid for %1.").arg(peerName);
    if (QNetworkAccessManager* manager = reply.manager()) {
        tls::distrustConnectionsTo(*manager, reply.url());
        for (QNetworkReply* other : manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly))
            if (other != &reply && other->isRunning() && sameOrigin(other->url(), reply.url())) refuse(*other, why);
    }
    refuse(reply, why);
}

// Bodies are asked for uncompressed; one that comes compressed all the same
// is not read.
void checkEncoding(QNetworkReply& reply)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed();
    if (encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0) return;
    refuse(reply, tr("The server sent its answer compressed, which was not asked for."));
}

void prepare(QNetworkAccessManager& manager, QNetworkRequest& request)
{
    tls::apply(manager, request);
    request.setRawHeader("Accept-Encoding", "identity");
}

QNetworkReply* guarded(QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply] { checkPeerName(*reply); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] { checkEncoding(*reply); });
    return reply;
}

QString resendRefusal(int status)
{
    return tr("The server answered with status %1, which asks for the request to be sent again; it was not "
              "sent again.")
        .arg(status);
}

// Qt follows a redirect of a POST only once this allows it: a 307 or 308
// would send the POST again (over HTTP/2 Qt would do so without its body);
// others become a GET where `policy` allows the new address.
void guardRedirects(QNetworkReply* reply, QNetworkRequest::RedirectPolicy policy)
{
    auto from = std::make_shared<QUrl>(reply->request().url());
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, policy, from](const QUrl& to) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool allowed = policy == QNetworkRequest::SameOriginRedirectPolicy
                                 ? sameOrigin(*from, to)
                                 : !(from->scheme() == u"https" && to.scheme() != u"https");
        if (status == 307 || status == 308) {
            refuse(*reply, resendRefusal(status));
        } else if (!allowed) {
            refuse(*reply, tr("The server redirected the request to another address, which is not followed."));
        } else {
            *from = to;
            emit reply->redirectAllowed();
        }
    });
    // Over HTTP/1.1 Qt finds for itself that the body cannot be sent again.
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [reply](QNetworkReply::NetworkError error) {
        if (error != QNetworkReply::ContentReSendError || !reply->property(refusalProperty).isNull()) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        reply->setProperty(refusalProperty,
                           status.isValid() ? resendRefusal(status.toInt())
                                            : tr("The connection closed before the answer came; the request was "
                                                 "not sent again."));
    });
}

} // namespace

QPointer<QNetworkAccessManager> createNetworkManager()
{
    static bool routineAdded = false;
    if (!routineAdded) {
        qAddPostRoutine(deleteLiveManagers);
        routineAdded = true;
    }
    auto& managers = liveManagers();
    std::erase_if(managers, [](const auto& manager) { return manager.isNull(); });
    QPointer<QNetworkAccessManager> manager = new QNetworkAccessManager;
    managers.push_back(manager);
    return manager;
}

QNetworkReply* sendGet(QNetworkAccessManager& manager, QNetworkRequest request)
{
    prepare(manager, request);
    return guarded(manager.get(request));
}

QNetworkReply* sendPostOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& body)
{
    prepare(manager, request);
    // Without buffering Qt needs the length up front; it then reads the body
    // from the device as it sends it.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    const QVariant asked = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    const auto policy =
        asked.isValid() ? static_cast<QNetworkRequest::RedirectPolicy>(asked.toInt()) : manager.redirectPolicy();
    if (policy != QNetworkRequest::ManualRedirectPolicy)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    auto* device = new OneShotBody(body);
    QNetworkReply* reply = manager.post(request, device);
    device->setParent(reply); // read until the reply ends
    if (policy != QNetworkRequest::ManualRedirectPolicy) guardRedirects(reply, policy);
    return guarded(reply);
}

bool isHttpAnswer(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return false;
    const int error = reply.error();
    if (error == QNetworkReply::NoError) return true;
    // The errors Qt gives 4xx and 5xx statuses (407 aside, which it reports
    // in the proxy range).
    const bool statusError = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError
                              && error != QNetworkReply::ContentReSendError)
                             || error == QNetworkReply::ProtocolInvalidOperationError
                             || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    return statusError && status.toInt() >= 400;
}

QString refusal(const QNetworkReply& reply) { return reply.property(refusalProperty).toString(); }

} // namespace platform::http
