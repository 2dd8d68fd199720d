#pragma once
// The one extra CA the app may trust beside the system's (the sandbox's, or a
// deployment's private one), given to Qt's own TLS settings.
//
// Qt's default settings leave the system's roots to OpenSSL, which looks up
// the one root a handshake needs in the system's hashed folders, instead of
// Qt parsing all of them (100-150 ms and 1 MiB). Adding a CA by file path
// (QSslConfiguration::addCaCertificates(path, ...)) keeps that lookup; the
// other ways of naming a CA switch it off, so they are not used here.
// Certificates are checked by Qt and OpenSSL alone: host name, dates, key
// sizes and signature digests at the system's security level.
#include <QSslConfiguration>
#include <QString>

class QNetworkAccessManager;
class QNetworkRequest;

namespace platform::http::tls {

// The TLS settings of every request: Qt's defaults, with the extra CA added
// when one is set. Reads $NVXMID_EXTRA_CA on first use unless set before; a
// file there that is missing or does not hold exactly one PEM certificate
// gives one log line and no extra trust. Any thread.
QSslConfiguration configuration();

// Trusts the one certificate in the PEM file at `path`; an empty path drops
// the extra trust. False (and no extra trust) when the file does not hold
// exactly one certificate. Connections kept under the old trust are dropped
// before each manager's next request (apply()).
bool setExtraCaFile(const QString& path);

// Gives `request` the current TLS settings and, when the trust changed since
// `manager` last sent a request, drops the connections it keeps alive (they
// were verified under the old trust); so too when `request` goes to an origin
// distrusted since. On the manager's thread.
void apply(QNetworkAccessManager& manager, QNetworkRequest& request);

// A connection of `manager` to the origin of `url` presented a certificate
// refused after Qt's checks. Qt would send later requests over it without a
// new handshake (an HTTP/2 connection stays open), so the manager drops its
// kept connections before its next request to that origin. On the manager's
// thread.
void distrustConnectionsTo(QNetworkAccessManager& manager, const QUrl& url);

} // namespace platform::http::tls
