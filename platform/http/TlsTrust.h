#pragma once
// The one extra CA the app may trust beside the system's (the sandbox's), and
// how a reply is let through on it.
//
// The system's roots stay with Qt's default TLS settings, where OpenSSL looks
// them up on demand (one file per handshake) instead of Qt parsing all of
// them, which takes 100-150 ms. Naming a CA in Qt's settings would switch that
// lookup off, so the extra CA is not named there: a handshake whose only
// fault is an issuer the system does not know is accepted when the server's
// chain verifies against the extra CA here, host name and validity included.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <optional>

class QNetworkAccessManager;

namespace platform::http::tls {

struct ExtraCa {
    std::optional<QSslCertificate> certificate;
    int generation = 0; // bumped on every change, so kept connections can be dropped
};

// The extra CA, read from $NVXMID_EXTRA_CA on first use unless set before.
ExtraCa extraCa();

// Trusts the one certificate in the PEM file at `path`; an empty path drops
// the extra trust. False (and no extra trust) when the file does not hold
// exactly one certificate.
bool setExtraCaFile(const QString& path);

// True when `chain` (the server's certificates, its own first) leads to `ca`,
// the first certificate is valid now for a TLS server named `host` (a name or
// an IP address), and every link is signed and valid.
bool isIssuedBy(const QList<QSslCertificate>& chain, const QString& host, const QSslCertificate& ca);

// Lets every reply of `manager` through a handshake that fails only for want
// of a known issuer when the extra CA issued the server's chain. Once per
// manager, before its first request.
void acceptExtraCa(QNetworkAccessManager& manager);

} // namespace platform::http::tls
