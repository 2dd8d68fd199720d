/*
 * Decides whether a Qt certificate names a host. It re-reads the certificate's DER bytes into an
 * OpenSSL X509, then calls X509_check_ip for an address literal or X509_check_host for a name.
 */
#include "platform/http/HostNameCheck.h"

#include <QHostAddress>
#include <QUrl>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform::http::tls {

bool certificateNamesHost(const QSslCertificate& certificate, const QString& host)
{
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 returns null for DER it cannot parse, and the unique_ptr frees the certificate on
    // every return path.
    const std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &bytes, der.size()), &X509_free);
    if (!cert || host.isEmpty()) return false;

    const QHostAddress address(host);
    if (!address.isNull()) {
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4) {
            const unsigned char octets[4] = {static_cast<unsigned char>(v4 >> 24), static_cast<unsigned char>(v4 >> 16),
                                             static_cast<unsigned char>(v4 >> 8), static_cast<unsigned char>(v4)};
            return X509_check_ip(cert.get(), octets, sizeof octets, 0) == 1;
        }
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        return X509_check_ip(cert.get(), v6.c, sizeof v6.c, 0) == 1;
    }
    // Certificates name hosts in their ASCII (punycode) form.
    const QByteArray name = QUrl::toAce(host);
    // An empty toAce result means the name could not be converted. Any OpenSSL result other than
    // 1, errors included, counts as a mismatch.
    return !name.isEmpty()
           && X509_check_host(cert.get(), name.constData(), static_cast<size_t>(name.size()),
                              X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr)
                  == 1;
}

} // namespace platform::http::tls
