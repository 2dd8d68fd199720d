/*
 * Implements AES through OpenSSL's EVP interface: CBC encryption and decryption with optional
 * PKCS#7 padding, a CTR mode whose counter wraps within its last 8 bytes, and a reusable
 * single-block ECB encryptor. The cipher implementation is chosen by key length (16, 24 or 32
 * bytes). It is fetched once per process for each mode and size, with the EVP_aes_* getters as
 * fallback. Each one-shot call builds its own EVP context, freed on return, and OpenSSL errors are
 * drained into CipherError text so they do not stay on the thread's error queue.
 */
#include "platform/cipher/Aes.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace platform::cipher {
namespace {

constexpr int kBlock = 16;

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherError error(CipherError::Code code, const QString& text) { return {code, text}; }

using CipherPtr = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

// The implementations, fetched once per process: an EVP_aes_*() getter makes
// OpenSSL look its cipher up again at every initialisation, which costs more
// than encrypting a block. A failed fetch falls back to the getter.
struct FetchedCiphers {
    CipherPtr cbc[3] = {fetch("AES-128-CBC"), fetch("AES-192-CBC"), fetch("AES-256-CBC")};
    CipherPtr ecb[3] = {fetch("AES-128-ECB"), fetch("AES-192-ECB"), fetch("AES-256-ECB")};

    // A failed fetch gives a null pointer and clears the error queue, so the failure does not
    // surface later from an unrelated OpenSSL call.
    static CipherPtr fetch(const char* name)
    {
        CipherPtr cipher(EVP_CIPHER_fetch(nullptr, name, nullptr), &EVP_CIPHER_free);
        if (!cipher) ERR_clear_error();
        return cipher;
    }
};

// As a function-local static, it is initialised once, on first use, even with concurrent first
// calls, as the language guarantees.
const FetchedCiphers& fetched()
{
    static const FetchedCiphers ciphers;
    return ciphers;
}

// 0, 1, 2 for AES-128, -192, -256; -1 for a key length AES does not take.
int slotOf(qsizetype keyLength)
{
    switch (keyLength) {
    case 16: return 0;
    case 24: return 1;
    case 32: return 2;
    default: return -1;
    }
}

using CipherGetter = const EVP_CIPHER* (*)();

// The fetched cipher for the key length, else the getter's.
const EVP_CIPHER* cipherFor(qsizetype keyLength, const CipherPtr (&fetchedBySlot)[3],
                            const CipherGetter (&getters)[3])
{
    // For example, a 24-byte key picks slot 1, and if the AES-192 fetch failed, the getter's
    // cipher is used. Other lengths return null, which the callers turn into keyLengthError.
    const int slot = slotOf(keyLength);
    if (slot < 0) return nullptr;
    const EVP_CIPHER* cipher = fetchedBySlot[slot].get();
    return cipher ? cipher : getters[slot]();
}

const EVP_CIPHER* cbcCipher(qsizetype keyLength)
{
    static const CipherGetter getters[3] = {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc};
    return cipherFor(keyLength, fetched().cbc, getters);
}

const EVP_CIPHER* ecbCipher(qsizetype keyLength)
{
    static const CipherGetter getters[3] = {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb};
    return cipherFor(keyLength, fetched().ecb, getters);
}

CipherError keyLengthError(qsizetype length)
{
    return error(CipherError::Code::InvalidKeyLength,
                 QStringLiteral("Invalid key length %1 (AES needs 16, 24 or 32 bytes)").arg(length));
}

// Reads only the earliest queued error and clears the rest; an empty queue yields a generic text.
QString opensslReason()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return QStringLiteral("unknown cipher failure");
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

// Validation runs in order: key length, then a 16-byte IV, then block alignment. Alignment is
// required for decryption and for unpadded encryption; padded encryption takes any length. For
// example, 20 bytes with Pkcs7 encrypt to 32, while 20 bytes without padding are rejected.
CipherResult runCbc(bool encrypt, const QByteArray& data, const QByteArray& key, const QByteArray& iv, Padding padding)
{
    const EVP_CIPHER* cipher = cbcCipher(key.size());
    if (!cipher) return keyLengthError(key.size());
    if (iv.size() != kBlock)
        return error(CipherError::Code::InvalidDataLength,
                     QStringLiteral("Invalid vector length %1 (AES needs 16 bytes)").arg(iv.size()));
    if ((padding == Padding::None || !encrypt) && data.size() % kBlock != 0)
        return error(CipherError::Code::InvalidDataLength,
                     QStringLiteral("Invalid data length %1 (not a multiple of the 16-byte block)").arg(data.size()));
    // No bytes decrypt to no bytes, padding or not (there is no block whose
    // padding could be wrong).
    if (!encrypt && data.isEmpty()) return QByteArray();

    CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return error(CipherError::Code::InternalError, opensslReason());
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1)
        return error(CipherError::Code::InternalError, opensslReason());
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding == Padding::Pkcs7 ? 1 : 0);

    // One spare block covers the padding encryption may add; for example, 32 bytes with Pkcs7
    // produce 48. The buffer is then cut to what OpenSSL wrote.
    QByteArray out(data.size() + kBlock, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int total = 0;
    // Update is skipped for empty input, so encrypting zero bytes with Pkcs7 yields one full
    // padding block from Final alone.
    if (!data.isEmpty()) {
        if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<int>(data.size())) != 1)
            return error(CipherError::Code::InternalError, opensslReason());
        total = written;
    }
    // Any Final failure is reported as bad padding, and the error queue is cleared rather than
    // read.
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &written) != 1) {
        ERR_clear_error();
        return error(CipherError::Code::DecryptFailed, QStringLiteral("Decryption failed: bad padding"));
    }
    total += written;
    out.truncate(total);
    return out;
}

} // namespace

QByteArray zeroVector() { return QByteArray(kBlock, '\0'); }

bool isValidAesKeyLength(qsizetype length) { return length == 16 || length == 24 || length == 32; }

CipherResult aesCbcEncrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv, Padding padding)
{
    return runCbc(true, data, key, iv, padding);
}

CipherResult aesCbcDecrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv, Padding padding)
{
    return runCbc(false, data, key, iv, padding);
}

// Always adds 1 to 16 bytes: an aligned input gains a whole block of value 16, so 32 bytes become
// 48, and 13 bytes gain three bytes of value 3.
QByteArray pkcs7Pad(const QByteArray& data)
{
    const int n = kBlock - static_cast<int>(data.size() % kBlock);
    return data + QByteArray(n, static_cast<char>(n));
}

CipherResult aesCtr(const QByteArray& data, const QByteArray& key, const QByteArray& iv)
{
    // OpenSSL's CTR mode carries into the whole 128-bit block; ours keeps the
    // first 8 bytes fixed and wraps the last 8, so the keystream is made
    // here block by block with ECB.
    const EVP_CIPHER* cipher = ecbCipher(key.size());
    if (!cipher) return keyLengthError(key.size());
    if (iv.size() != kBlock)
        return error(CipherError::Code::InvalidDataLength,
                     QStringLiteral("Invalid counter block length %1 (AES needs 16 bytes)").arg(iv.size()));

    // A partial last block still gets a full counter block, and only the keystream bytes needed
    // are used; empty data makes no blocks and returns empty. The last 8 IV bytes are read
    // big-endian as the base, and block b gets base + b written back big-endian. Unsigned
    // arithmetic wraps, so a base of 2^64-1 gives block 1 the value 0, while the first 8 bytes
    // stay as in the IV.
    const qsizetype blocks = (data.size() + kBlock - 1) / kBlock;
    QByteArray counters(blocks * kBlock, Qt::Uninitialized);
    quint64 base = 0;
    for (int i = 8; i < 16; ++i) base = (base << 8) | static_cast<unsigned char>(iv[i]);
    for (qsizetype b = 0; b < blocks; ++b) {
        char* block = counters.data() + b * kBlock;
        std::copy(iv.constBegin(), iv.constBegin() + 8, block);
        quint64 value = base + static_cast<quint64>(b);
        for (int i = 15; i >= 8; --i) {
            block[i] = static_cast<char>(value & 0xFF);
            value >>= 8;
        }
    }

    // With padding off, ECB turns the counter blocks into exactly as many keystream blocks in a
    // single Update, so Final is not called.
    CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                   nullptr) != 1)
        return error(CipherError::Code::InternalError, opensslReason());
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    QByteArray stream(counters.size(), Qt::Uninitialized);
    int written = 0;
    if (!counters.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(stream.data()), &written,
                             reinterpret_cast<const unsigned char*>(counters.constData()),
                             static_cast<int>(counters.size())) != 1)
        return error(CipherError::Code::InternalError, opensslReason());

    QByteArray out(data.size(), Qt::Uninitialized);
    // XOR with the keystream, so the same call both encrypts and decrypts.
    for (qsizetype i = 0; i < data.size(); ++i) out[i] = static_cast<char>(data[i] ^ stream[i]);
    return out;
}

struct AesBlockEncryptor::Context {
    CtxPtr ctx{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
};

AesBlockEncryptor::AesBlockEncryptor() : context_(std::make_unique<Context>()) {}

AesBlockEncryptor::~AesBlockEncryptor() = default;

// keyed_ is cleared first, so any failure leaves the encryptor refusing to encrypt. When the
// length matches the previous key, a null cipher is passed and OpenSSL keeps the configured
// cipher, only scheduling the new key. Otherwise the cipher is set and padding turned off. A
// failed init forgets the length, so the next setKey passes the cipher again.
bool AesBlockEncryptor::setKey(const quint8* key, qsizetype length)
{
    keyed_ = false;
    const EVP_CIPHER* cipher = ecbCipher(length);
    EVP_CIPHER_CTX* ctx = context_->ctx.get();
    if (!cipher || !ctx || !key) return false;
    // With the cipher already in place only the key schedule is made again.
    const EVP_CIPHER* change = length == keyLength_ ? nullptr : cipher;
    if (EVP_EncryptInit_ex2(ctx, change, key, nullptr, nullptr) != 1) {
        ERR_clear_error();
        keyLength_ = 0;
        return false;
    }
    if (change) {
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        keyLength_ = length;
    }
    keyed_ = true;
    return true;
}

// Encrypts exactly blockSize bytes from in to out with the current key, and returns false until a
// setKey has succeeded. Anything but a full block written counts as failure, with the error queue
// cleared.
bool AesBlockEncryptor::encrypt(const quint8* in, quint8* out)
{
    if (!keyed_) return false;
    int written = 0;
    if (EVP_EncryptUpdate(context_->ctx.get(), out, &written, in, static_cast<int>(blockSize)) != 1
        || written != blockSize) {
        ERR_clear_error();
        return false;
    }
    return true;
}

} // namespace platform::cipher
