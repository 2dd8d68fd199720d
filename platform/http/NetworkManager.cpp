#include "platform/http/NetworkManager.h"
#include "platform/http/TlsTrust.h"

#include <QCoreApplication>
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
    tls::acceptExtraCa(*manager);
    managers.push_back(manager);
    return manager;
}

} // namespace platform::http
