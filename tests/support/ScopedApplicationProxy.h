#pragma once
// Sends every request of the process through one proxy for the life of the
// guard (sandbox::ConnectProxy takes host names no resolver knows to a local
// server), then none again.
#include <QNetworkProxy>

namespace testsupport {

class ScopedApplicationProxy {
public:
    explicit ScopedApplicationProxy(const QNetworkProxy& proxy) { QNetworkProxy::setApplicationProxy(proxy); }
    ~ScopedApplicationProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
    ScopedApplicationProxy(const ScopedApplicationProxy&) = delete;
    ScopedApplicationProxy& operator=(const ScopedApplicationProxy&) = delete;
};

} // namespace testsupport
