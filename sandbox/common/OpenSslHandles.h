#pragma once
// Owning handles of OpenSSL objects, and Qt's certificates and keys turned
// into OpenSSL's, for the sandbox's own TLS code. Private to sandbox/common.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace sandbox::openssl {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ContextPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;

// Null when OpenSSL cannot read it.
inline CertPtr fromQt(const QSslCertificate& certificate)
{
    const QByteArray pem = certificate.toPem();
    const BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return CertPtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Null when OpenSSL cannot read it.
inline KeyPtr fromQt(const QSslKey& key)
{
    const QByteArray pem = key.toPem();
    const BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Makes `ctx` present `chain` (the server's own certificate first) with
// `key`; false when OpenSSL takes any of them not.
inline bool useChain(SSL_CTX* ctx, const QList<QSslCertificate>& chain, const QSslKey& key)
{
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const CertPtr cert = fromQt(chain[i]);
        if (!cert) return false;
        const bool used = i == 0 ? SSL_CTX_use_certificate(ctx, cert.get()) == 1
                                 : SSL_CTX_add1_chain_cert(ctx, cert.get()) == 1;
        if (!used) return false;
    }
    const KeyPtr privateKey = fromQt(key);
    return privateKey && SSL_CTX_use_PrivateKey(ctx, privateKey.get()) == 1;
}

} // namespace sandbox::openssl
