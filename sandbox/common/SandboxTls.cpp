/*
 * Builds certificates and keys with OpenSSL and hands them to Qt by writing PEM and reading it
 * back. makeCertificate() fills in the serial, dates, subject, issuer and extensions from a
 * CertificateOrder, then signs. issueCertificate() wraps it for one certificate, and
 * makeTlsIdentity() for a CA plus a server certificate that CA signs. Every failure throws
 * std::runtime_error through check(), and tlsIdentity() makes the process-wide identity once and
 * frees it with the application object.
 */
#include "sandbox/common/SandboxTls.h"
#include "sandbox/common/OpenSslHandles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace sandbox {
namespace {

using openssl::BioPtr;
using openssl::CertPtr;
using openssl::KeyPtr;

void check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(std::string("sandbox TLS: ") + what);
}

KeyPtr makeKey(int rsaBits = 0)
{
    // An rsaBits value above 0 asks for an RSA key of that size; otherwise an EC P-256 key is
    // made.
    KeyPtr key(rsaBits > 0 ? EVP_RSA_gen(static_cast<unsigned>(rsaBits)) : EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names the issuer and the subject, which value strings such as hash and
    // keyid:always need to derive key identifiers, so the public key and the issuer must already
    // be set.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "bad certificate extension");
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    // Freed before the result is checked, so a throw does not leak it.
    X509_EXTENSION_free(ext);
    check(added, "cannot add certificate extension");
}

// A certificate for `subjectKey` as `order` says, signed by `issuerKey`
// (self-signed when `issuer` is null). Fixed validity dates by default keep
// the clock out of it: the identity is thrown away with the process anyway.
CertPtr makeCertificate(EVP_PKEY* subjectKey, const CertificateOrder& order, X509* issuer, EVP_PKEY* issuerKey)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new failed");
    // A version field of 2 means an X.509 v3 certificate, which the extensions require.
    check(X509_set_version(cert.get(), 2) == 1, "cannot set version");

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "no random serial");
    // Clearing the top bit keeps the 16-byte serial a positive integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
          "cannot set serial");
    BN_free(bn);

    check(ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), order.notBefore.constData()) == 1, "bad start date");
    check(ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), order.notAfter.constData()) == 1, "bad end date");
    check(X509_set_pubkey(cert.get(), subjectKey) == 1, "cannot set public key");

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("NVXMID sandbox"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(order.commonName.constData()), -1, -1, 0);
    // With no issuer the certificate is self-signed, and its issuer name is its own subject.
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "cannot set issuer");

    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (order.isCa) {
        // pathlen:0 lets this CA sign end certificates only, not further CAs.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage,
                     order.altNames.isEmpty() ? "critical,keyCertSign,cRLSign"
                                              : "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    if (!order.altNames.isEmpty()) addExtension(cert.get(), signer, NID_subject_alt_name, order.altNames.constData());
    // An unknown digest name gives null and ends in the same throw as a failed signature.
    const EVP_MD* digest = EVP_get_digestbyname(order.digest.constData());
    check(digest != nullptr && X509_sign(cert.get(), issuerKey, digest) > 0, "signing failed");
    return cert;
}

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    // data points into the BIO's memory, so it is copied into the QByteArray before the caller
    // frees the BIO.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificatePem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "cannot write certificate");
    return bioBytes(bio.get());
}

QByteArray keyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the key is written unencrypted.
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "cannot write key");
    return bioBytes(bio.get());
}

} // namespace

IssuedCertificate issueCertificate(const CertificateOrder& order, const IssuedCertificate* issuer)
{
    KeyPtr key = makeKey(order.rsaBits);
    CertPtr issuerCert = issuer ? openssl::fromQt(issuer->certificate) : nullptr;
    KeyPtr issuerKey = issuer ? openssl::fromQt(issuer->key) : nullptr;
    check(!issuer || (issuerCert && issuerKey), "cannot read the issuer");
    // Self-signed orders are signed with their own new key.
    CertPtr cert = makeCertificate(key.get(), order, issuerCert.get(), issuer ? issuerKey.get() : key.get());
    IssuedCertificate out;
    out.certificate = QSslCertificate(certificatePem(cert.get()), QSsl::Pem);
    // Qt must be told the key's algorithm, which follows the same rsaBits rule as makeKey().
    out.key = QSslKey(keyPem(key.get()), order.rsaBits > 0 ? QSsl::Rsa : QSsl::Ec, QSsl::Pem);
    check(!out.certificate.isNull() && !out.key.isNull(), "Qt cannot read the generated certificate");
    return out;
}

TlsIdentity makeTlsIdentity()
{
    CertificateOrder caOrder;
    caOrder.commonName = "NVXMID sandbox CA";
    caOrder.isCa = true;
    caOrder.altNames.clear();
    KeyPtr caKey = makeKey();
    CertPtr ca = makeCertificate(caKey.get(), caOrder, nullptr, caKey.get());
    KeyPtr serverKey = makeKey();
    // The default order gives a non-CA server certificate for localhost, signed by the new CA.
    CertPtr server = makeCertificate(serverKey.get(), CertificateOrder{}, ca.get(), caKey.get());

    TlsIdentity identity;
    identity.caCertificate = QSslCertificate(certificatePem(ca.get()), QSsl::Pem);
    identity.serverCertificate = QSslCertificate(certificatePem(server.get()), QSsl::Pem);
    identity.serverKey = QSslKey(keyPem(serverKey.get()), QSsl::Ec, QSsl::Pem);
    check(!identity.caCertificate.isNull() && !identity.serverCertificate.isNull()
              && !identity.serverKey.isNull(),
          "Qt cannot read the generated identity");
    return identity;
}

const TlsIdentity& tlsIdentity()
{
    // Released with the application object: Qt's TLS backend, which owns the
    // certificates' memory, is gone by the time static objects are destroyed.
    static const TlsIdentity* identity = [] {
        // Registered during the one-time initialisation, so the delete runs once, when the
        // application object is destroyed.
        qAddPostRoutine([] { delete identity; });
        // A function-local static is initialised only once even with concurrent callers, which
        // makes the first use thread-safe.
        return new TlsIdentity(makeTlsIdentity());
    }();
    return *identity;
}

QByteArray caCertificatePem() { return tlsIdentity().caCertificate.toPem(); }

IssuedCertificate issueCa(const QByteArray& commonName)
{
    CertificateOrder order;
    order.commonName = commonName;
    order.isCa = true;
    // Cleared so the CA carries no names and keeps a key usage without digitalSignature.
    order.altNames.clear();
    return issueCertificate(order);
}

IssuedCertificate issueServerCertificate(const QByteArray& commonName, const QByteArray& altNames,
                                         const IssuedCertificate& issuer)
{
    CertificateOrder order;
    order.commonName = commonName;
    order.altNames = altNames;
    return issueCertificate(order, &issuer);
}

bool writeCaCertificate(const QString& path)
{
    return writeCertificate(path, tlsIdentity().caCertificate);
}

bool writeCertificate(const QString& path, const QSslCertificate& certificate)
{
    const QByteArray pem = certificate.toPem();
    // The parent folders are made first; false if they cannot be.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(pem);
    // QSaveFile writes to a temporary file and commit() puts it in place, so the old file is
    // either replaced whole or left as it was; commit() also reports a failed write.
    return file.commit();
}

} // namespace sandbox
