#include "platform/http/TlsTrust.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>
#include <mutex>
#include <optional>

namespace platform::http::tls {
namespace {

struct State {
    std::mutex mutex;
    bool initialised = false;
    std::optional<QSslConfiguration> withExtraCa; // none: Qt's defaults alone
    int generation = 0;                           // bumped on every change
};

State& state()
{
    static State s;
    return s;
}

// The extra CA's settings, or none when `path` does not hold exactly one
// PEM certificate. Added by path, so the system's roots stay on demand.
std::optional<QSslConfiguration> configurationWithCa(const QString& path)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const qsizetype before = config.caCertificates().size();
    if (!config.addCaCertificates(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString)) return std::nullopt;
    if (config.caCertificates().size() != before + 1) return std::nullopt;
    return config;
}

// Settings hold certificates, handles into Qt's TLS backend, which goes away
// with the application object; ours go then rather than at exit, when the
// backend can no longer free them.
void release()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.withExtraCa.reset();
    s.initialised = false;
}

void installLocked(State& s, std::optional<QSslConfiguration> config)
{
    if (!s.initialised) qAddPostRoutine(release);
    s.initialised = true;
    ++s.generation;
    s.withExtraCa = std::move(config);
}

void initialiseFromEnvironmentLocked(State& s)
{
    if (s.initialised) return;
    const QString path = qEnvironmentVariable("NVXMID_EXTRA_CA");
    std::optional<QSslConfiguration> config;
    if (!path.isEmpty()) {
        config = configurationWithCa(path);
        if (!config)
            platform::log(QStringLiteral("HttpClient: NVXMID_EXTRA_CA does not name a file with one PEM "
                                         "certificate; trusting the system's CAs only"));
    }
    installLocked(s, std::move(config));
}

// The trust generation a manager last sent a request under.
constexpr const char* generationProperty = "nvxTrustGeneration";
// The origins whose kept connections a manager must not use again.
constexpr const char* distrustedProperty = "nvxDistrustedOrigins";

QString originOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':')
           + QString::number(url.port(scheme == u"https" ? 443 : 80));
}

} // namespace

QSslConfiguration configuration()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    initialiseFromEnvironmentLocked(s);
    return s.withExtraCa.value_or(QSslConfiguration::defaultConfiguration());
}

bool setExtraCaFile(const QString& path)
{
    std::optional<QSslConfiguration> config;
    if (!path.isEmpty()) config = configurationWithCa(path);
    State& s = state();
    std::lock_guard lock(s.mutex);
    installLocked(s, config);
    return path.isEmpty() || config.has_value();
}

void apply(QNetworkAccessManager& manager, QNetworkRequest& request)
{
    int generation = 0;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        initialiseFromEnvironmentLocked(s);
        generation = s.generation;
        request.setSslConfiguration(s.withExtraCa.value_or(QSslConfiguration::defaultConfiguration()));
    }
    const QVariant seen = manager.property(generationProperty);
    const bool trustChanged = seen.isValid() && seen.toInt() != generation;
    if (trustChanged || manager.property(distrustedProperty).toStringList().contains(originOf(request.url()))) {
        manager.clearConnectionCache();
        manager.setProperty(distrustedProperty, QVariant());
    }
    manager.setProperty(generationProperty, generation);
}

void distrustConnectionsTo(QNetworkAccessManager& manager, const QUrl& url)
{
    // Properties are set and read on the manager's thread, where its replies live.
    QStringList origins = manager.property(distrustedProperty).toStringList();
    const QString origin = originOf(url);
    if (!origins.contains(origin)) manager.setProperty(distrustedProperty, origins << origin);
}

} // namespace platform::http::tls
