#include "platform/http/TlsTrust.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslError>
#include <memory>
#include <mutex>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace platform::http::tls {
namespace {

struct State {
    std::mutex mutex;
    bool initialised = false;
    ExtraCa current;
};

State& state()
{
    static State s;
    return s;
}

std::optional<QSslCertificate> readSingleCertificate(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QList<QSslCertificate> certs = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certs.size() != 1 || certs.first().isNull()) return std::nullopt;
    return certs.first();
}

// Certificates are handles into Qt's TLS backend, which goes away with the
// application object; the extra one goes then rather than at exit, when the
// backend can no longer free it.
void release()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.current.certificate.reset();
    s.initialised = false;
}

void installLocked(State& s, std::optional<QSslCertificate> certificate)
{
    if (!s.initialised) qAddPostRoutine(release);
    s.initialised = true;
    ++s.current.generation;
    s.current.certificate = std::move(certificate);
}

void initialiseFromEnvironmentLocked(State& s)
{
    if (s.initialised) return;
    const QString path = qEnvironmentVariable("NVXMID_EXTRA_CA");
    std::optional<QSslCertificate> certificate;
    if (!path.isEmpty()) {
        certificate = readSingleCertificate(path);
        if (!certificate)
            platform::log(QStringLiteral("HttpClient: NVXMID_EXTRA_CA does not name a file with one PEM "
                                         "certificate; trusting the system's CAs only"));
    }
    installLocked(s, std::move(certificate));
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr toOpenSsl(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &bytes, der.size()));
}

// The faults of a chain that ends at a CA the system does not know. Anything
// else (a wrong host name, an expired or revoked certificate, ...) is never
// let through.
bool onlyUnknownIssuer(const QList<QSslError>& errors)
{
    if (errors.isEmpty()) return false;
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

ExtraCa extraCa()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    initialiseFromEnvironmentLocked(s);
    return s.current;
}

bool setExtraCaFile(const QString& path)
{
    std::optional<QSslCertificate> certificate;
    if (!path.isEmpty()) certificate = readSingleCertificate(path);
    State& s = state();
    std::lock_guard lock(s.mutex);
    installLocked(s, certificate);
    return path.isEmpty() || certificate.has_value();
}

bool isIssuedBy(const QList<QSslCertificate>& chain, const QString& host, const QSslCertificate& ca)
{
    if (chain.isEmpty() || host.isEmpty() || ca.isNull()) return false;
    const X509Ptr anchor = toOpenSsl(ca);
    const X509Ptr leaf = toOpenSsl(chain.first());
    const std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    const std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    const std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!anchor || !leaf || !intermediates || !store || !context) return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Ptr link = toOpenSsl(chain[i]);
        if (!link || !sk_X509_push(intermediates.get(), link.get())) return false;
        link.release(); // the stack owns it now
    }
    if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) return false;
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) return false;

    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull()
                           ? X509_VERIFY_PARAM_set1_host(param, name.constData(), static_cast<size_t>(name.size()))
                           : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    return named == 1 && X509_verify_cert(context.get()) == 1;
}

void acceptExtraCa(QNetworkAccessManager& manager)
{
    // The manager passes on each reply's errors as they are reported, while
    // the reply can still choose to ignore them.
    QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &manager, [](QNetworkReply* reply,
                                                                              const QList<QSslError>& errors) {
        const ExtraCa trust = extraCa();
        if (!trust.certificate || !onlyUnknownIssuer(errors)) return;
        const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
        if (isIssuedBy(chain, reply->url().host(QUrl::FullyEncoded), *trust.certificate)) reply->ignoreSslErrors(errors);
    });
}

} // namespace platform::http::tls
