/*
 * Provides single-block AES-ECB over OpenSSL EVP, plus two key derivations built on it. cardKey()
 * diversifies the master key by an 8-byte card number, and blockTwoKey() derives block 2's key
 * from a card key and an 8-byte time. Both encrypt one 16-byte block: the input, then its bytes in
 * reverse order, each bit-mirrored. Any wrong size gives no value.
 */
#include "sandbox/reader/ReaderCrypto.h"

#include <openssl/evp.h>

#include <memory>

namespace sandbox::reader {
namespace {

const EVP_CIPHER* ecbFor(qsizetype keyLength)
{
    // The key length picks AES-128, -192 or -256. Any other length gives null, and so no result.
    switch (keyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

std::optional<QByteArray> aesBlock(const QByteArray& key, const QByteArray& block, bool encrypt)
{
    const EVP_CIPHER* cipher = ecbFor(key.size());
    // Exactly one 16-byte block, with padding turned off below.
    if (!cipher || block.size() != 16) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, nullptr, encrypt ? 1 : 0) != 1) return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Sized beyond one block so the update and final calls have room; cut back to 16 bytes
    // afterwards.
    QByteArray out(32, '\0');
    int written = 0;
    int final = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(block.constData()), 16) != 1
        || EVP_CipherFinal_ex(ctx.get(), o + written, &final) != 1 || written + final != 16)
        return std::nullopt;
    out.truncate(16);
    return out;
}

quint8 mirror(quint8 b)
{
    // Reverses the bit order by swapping nibbles, then pairs, then single bits. For example, 0x01
    // becomes 0x80 and 0x0F becomes 0xF0.
    b = static_cast<quint8>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<quint8>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<quint8>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

} // namespace

std::optional<QByteArray> aesEncryptBlock(const QByteArray& key, const QByteArray& block)
{
    return aesBlock(key, block, true);
}

std::optional<QByteArray> aesDecryptBlock(const QByteArray& key, const QByteArray& block)
{
    return aesBlock(key, block, false);
}

std::optional<QByteArray> cardKey(const QByteArray& masterKey, quint8 mask, const QByteArray& cardNumber)
{
    if (cardNumber.size() != 8) return std::nullopt;
    QByteArray diversification = cardNumber;
    for (int k = 0; k < 8; ++k)
        diversification.append(static_cast<char>(mirror(static_cast<quint8>(cardNumber[7 - k])) & mask));
    return aesEncryptBlock(masterKey, diversification);
}

std::optional<QByteArray> blockTwoKey(const QByteArray& cardKey, const QByteArray& time)
{
    if (time.size() != 8) return std::nullopt;
    QByteArray t = time;
    for (int k = 0; k < 8; ++k) t.append(static_cast<char>(mirror(static_cast<quint8>(time[7 - k]))));
    auto s1 = aesEncryptBlock(cardKey, t);
    if (!s1) return std::nullopt;
    // s1 is 16 bytes, so the second encryption always uses AES-128, whatever the card key's size.
    return aesEncryptBlock(*s1, t);
}

} // namespace sandbox::reader
