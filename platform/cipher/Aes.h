#pragma once
// AES on top of OpenSSL's EVP interface: CBC with or without PKCS#7 padding,
// single-block encryption and the CTR mode with a 64-bit big-endian counter.
// The functions are stateless; every call makes its own cipher context, so
// any thread may call. AesBlockEncryptor keeps a key for repeated use.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

#include "platform/foundation/Result.h"

namespace platform::cipher {

// Why the cipher refused an operation.
struct CipherError {
    enum class Code { InvalidKeyLength, InvalidDataLength, DecryptFailed, InternalError };
    Code code;
    QString description;
};

// Either the output bytes or the reason they could not be made.
using CipherResult = platform::Result<QByteArray, CipherError>;

enum class Padding { None, Pkcs7 };

// The 16 zero bytes used as the vector of every CBC operation of the card library.
QByteArray zeroVector();

// Key length chooses the cipher: 16, 24 or 32 bytes for AES-128/-192/-256.
bool isValidAesKeyLength(qsizetype length);

CipherResult aesCbcEncrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv, Padding padding);
// Empty data decrypts to empty bytes in either padding mode.
CipherResult aesCbcDecrypt(const QByteArray& data, const QByteArray& key, const QByteArray& iv, Padding padding);

// AES in CTR mode: counter block i keeps the first 8 bytes of `iv` and carries
// in its last 8 bytes the big-endian 64-bit value of iv[8..15] plus i (mod 2^64).
// Encryption and decryption are the same operation; any data length is allowed.
CipherResult aesCtr(const QByteArray& data, const QByteArray& key, const QByteArray& iv);

// Single-block AES encryption under a kept key: the key schedule is made once
// per setKey() and the cipher is looked up once per process, so encrypting
// many blocks, or re-keying often, costs no allocation and no lookup. Over
// one 16-byte block this equals CBC with the zero vector and no padding.
// One object per user: it is not for concurrent use.
class AesBlockEncryptor {
public:
    static constexpr qsizetype blockSize = 16;

    AesBlockEncryptor();
    ~AesBlockEncryptor();
    AesBlockEncryptor(const AesBlockEncryptor&) = delete;
    AesBlockEncryptor& operator=(const AesBlockEncryptor&) = delete;

    // 16, 24 or 32 bytes choose AES-128/-192/-256. Any other length, like a
    // failure of the cipher, leaves no key and returns false.
    bool setKey(const quint8* key, qsizetype length);
    bool hasKey() const { return keyed_; }
    // Encrypts the 16 bytes at `in` into `out` (which may be `in`). False,
    // and `out` untouched, when there is no key.
    bool encrypt(const quint8* in, quint8* out);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    qsizetype keyLength_ = 0; // of the cipher the context was last set up with
    bool keyed_ = false;
};

// Appends PKCS#7 padding to a 16-byte block size (a whole block when already aligned).
QByteArray pkcs7Pad(const QByteArray& data);

} // namespace platform::cipher
