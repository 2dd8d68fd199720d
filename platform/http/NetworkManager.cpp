#include "platform/http/NetworkManager.h"
#include "platform/http/TlsTrust.h"

#include <QCoreApplication>
#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::http {
namespace {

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
    tls::apply(manager, request);
    return manager.get(request);
}

QNetworkReply* sendPostOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& body)
{
    tls::apply(manager, request);
    // Without buffering Qt needs the length up front; it then reads the body
    // from the device as it sends it.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* device = new OneShotBody(body);
    QNetworkReply* reply = manager.post(request, device);
    device->setParent(reply); // read until the reply ends
    return reply;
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

} // namespace platform::http
