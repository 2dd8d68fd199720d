#pragma once
// The sandbox's TLS identity: a certificate authority made once per process
// with OpenSSL (EC P-256, never stored anywhere but memory unless a caller
// asks for the CA certificate on disk), and a server certificate it signed for
// "127.0.0.1", "::1" and "localhost". Every sandbox server in the process
// presents the same server certificate, so a client needs to trust exactly one
// extra CA. Thread-safe; the identity is made on first use.
#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace sandbox {

struct TlsIdentity {
    QSslCertificate caCertificate;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
};

// The process's identity (made on first call; throws std::runtime_error when
// OpenSSL cannot make it).
const TlsIdentity& tlsIdentity();

// A new identity with a CA of its own, unrelated to the process's: for tests
// of a certificate that the trusted CA did not issue. Throws like tlsIdentity().
TlsIdentity makeTlsIdentity();

// A certificate made to order, for tests of certificate checks.
struct CertificateOrder {
    QByteArray commonName = "localhost";
    bool isCa = false;
    // The names a server certificate is for; a CA gets them too when set
    // (a server whose own certificate is its CA).
    QByteArray altNames = "IP:127.0.0.1,IP:::1,DNS:localhost";
    int rsaBits = 0; // 0: an EC P-256 key
    QByteArray digest = "SHA256";
    QByteArray notBefore = "20200101000000Z";
    QByteArray notAfter = "20991231235959Z";
};

struct IssuedCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

// Signed by `issuer`, or self-signed without one. Throws like tlsIdentity().
IssuedCertificate issueCertificate(const CertificateOrder& order, const IssuedCertificate* issuer = nullptr);

// A self-signed CA of a test's own ("Extra CA"), with no names a server
// could be reached by. Throws like tlsIdentity().
IssuedCertificate issueCa(const QByteArray& commonName = "Extra CA");

// A server certificate for `commonName` and `altNames` (as in CertificateOrder),
// signed by `issuer`. Throws like tlsIdentity().
IssuedCertificate issueServerCertificate(const QByteArray& commonName, const QByteArray& altNames,
                                         const IssuedCertificate& issuer);

// The CA certificate in PEM form.
QByteArray caCertificatePem();

// Writes the CA certificate in PEM form to `path` (folders created, file
// replaced). False when it cannot be written.
bool writeCaCertificate(const QString& path);

// Writes `certificate` in PEM form to `path`, as writeCaCertificate does.
bool writeCertificate(const QString& path, const QSslCertificate& certificate);

} // namespace sandbox
