#pragma once
// AES on top of OpenSSL's EVP interface: CBC with or without PKCS#7 padding,
// single-block encryption and the CTR mode with a 64-bit big-endian counter.
// Stateless; every call makes its own cipher context, so any thread may call.
#include <QByteArray>
#include <QString>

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

// Appends PKCS#7 padding to a 16-byte block size (a whole block when already aligned).
QByteArray pkcs7Pad(const QByteArray& data);

} // namespace platform::cipher
