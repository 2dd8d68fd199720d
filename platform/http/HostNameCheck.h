#pragma once
// The server certificate's names checked against the host a request went to,
// as curl checks them, by OpenSSL: a host name must match one of the
// certificate's DNS names, where a wildcard stands only for a whole left-most
// label ("*.example.com", never "f*.example.com"), and the common name counts
// only when the certificate lists no DNS name; an IP address must match one of
// its IP addresses. Qt's own check is looser (it takes the common name beside
// the DNS names, and partial-label wildcards), so every request runs this one
// after it (NetworkManager.h). Any thread.
#include <QSslCertificate>
#include <QString>

namespace platform::http::tls {

bool certificateNamesHost(const QSslCertificate& certificate, const QString& host);

} // namespace platform::http::tls
