/*
 * Checks the AES routines against fixed test vectors and against each other: CBC encryption and
 * decryption with and without PKCS#7 padding, CTR mode, and the reusable single-block encryptor.
 * Hex helpers turn text into bytes and back, so expected values stay readable. Each call returns a
 * result whose error carries a code and a description. The tests check that bad keys, partial
 * blocks and bad padding come back as such errors instead of output. The CTR keystream is also
 * cross-checked: one keystream block must equal a one-block CBC encryption of its counter under a
 * zero vector.
 */
#include "platform/cipher/Aes.h"
#include "platform/cipher/Encoding.h"

#include <gtest/gtest.h>

using namespace platform::cipher;

namespace {
// Dereferences the optional without a check, so it is meant only for literals that are valid hex.
QByteArray hex(const char* text) { return *fromHex(QString::fromLatin1(text)); }
QString hexOf(const QByteArray& bytes) { return toHex(bytes); }
} // namespace

// Single-block vectors from FIPS-197 Appendix C (plaintext 00112233...eeff).
TEST(Aes, CbcWithZeroVectorOverOneBlockIsTheFips197BlockCipher)
{
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const QByteArray plain = hex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        // With one block and a zero vector, CBC XORs the plaintext with zeros, so the output is
        // the bare block cipher; a key of 16, 24 or 32 bytes selects AES-128, 192 or 256.
        auto enc = aesCbcEncrypt(plain, hex(c.key), zeroVector(), Padding::None);
        ASSERT_TRUE(enc.ok()) << c.key;
        EXPECT_EQ(hexOf(enc.value()), QString::fromLatin1(c.cipher));
        // Decrypting with the same key and vector must give back the plaintext exactly.
        auto dec = aesCbcDecrypt(enc.value(), hex(c.key), zeroVector(), Padding::None);
        ASSERT_TRUE(dec.ok());
        EXPECT_EQ(dec.value(), plain);
    }
}

// NIST SP 800-38A F.2.1 (CBC-AES128.Encrypt), first two blocks.
TEST(Aes, CbcChainsBlocksWithTheVector)
{
    // Each plaintext block is XORed with the previous ciphertext block before encryption, so
    // matching the second block checks the chaining and not just the first block with the vector.
    auto enc = aesCbcEncrypt(hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"),
                             hex("2b7e151628aed2a6abf7158809cf4f3c"), hex("000102030405060708090a0b0c0d0e0f"),
                             Padding::None);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(hexOf(enc.value()), QStringLiteral("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"));
}

TEST(Aes, Pkcs7PaddingRoundTripsAndAddsAWholeBlockWhenAligned)
{
    const QByteArray key(16, 'k');
    for (int length : {0, 1, 15, 16, 17, 32}) {
        const QByteArray plain(length, 'x');
        auto enc = aesCbcEncrypt(plain, key, zeroVector(), Padding::Pkcs7);
        ASSERT_TRUE(enc.ok());
        // PKCS#7 always adds 1 to 16 bytes, so the size is the next multiple of 16 strictly above
        // the length: 0 and 15 give 16, 16 and 17 give 32, 32 gives 48.
        EXPECT_EQ(enc.value().size(), (length / 16 + 1) * 16) << length;
        auto dec = aesCbcDecrypt(enc.value(), key, zeroVector(), Padding::Pkcs7);
        ASSERT_TRUE(dec.ok());
        EXPECT_EQ(dec.value(), plain);
    }
}

TEST(Aes, RefusesBadKeysAndPartialBlocksWithADescription)
{
    // A 15-byte key matches no accepted length; the error has the InvalidKeyLength code and a
    // non-empty description.
    auto badKey = aesCbcEncrypt(QByteArray(16, 'a'), QByteArray(15, 'k'), zeroVector(), Padding::None);
    ASSERT_FALSE(badKey.ok());
    EXPECT_EQ(badKey.error().code, CipherError::Code::InvalidKeyLength);
    EXPECT_FALSE(badKey.error().description.isEmpty());

    // An empty key is refused even though padding would make the data length valid.
    EXPECT_FALSE(aesCbcEncrypt(QByteArray(16, 'a'), QByteArray(), zeroVector(), Padding::Pkcs7).ok());
    // Without padding, 15 bytes is not a whole block, so encryption fails with InvalidDataLength.
    auto partial = aesCbcEncrypt(QByteArray(15, 'a'), QByteArray(16, 'k'), zeroVector(), Padding::None);
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error().code, CipherError::Code::InvalidDataLength);
    // Ciphertext must be whole blocks even when padding is asked for.
    EXPECT_FALSE(aesCbcDecrypt(QByteArray(15, 'a'), QByteArray(16, 'k'), zeroVector(), Padding::Pkcs7).ok());
    // The short key is refused even though empty input with a good key decrypts to nothing, as the
    // next test shows.
    EXPECT_FALSE(aesCbcDecrypt(QByteArray(), QByteArray(15, 'k'), zeroVector(), Padding::Pkcs7).ok());
}

TEST(Aes, NoBytesDecryptToNoBytes)
{
    for (Padding padding : {Padding::Pkcs7, Padding::None}) {
        // Empty ciphertext decrypts to empty plaintext under both paddings, so the Pkcs7 path does
        // not demand a padding block when there is no data.
        auto dec = aesCbcDecrypt(QByteArray(), QByteArray(16, 'k'), zeroVector(), padding);
        ASSERT_TRUE(dec.ok());
        EXPECT_TRUE(dec.value().isEmpty());
    }
}

TEST(Aes, MalformedPaddingIsADecryptionError)
{
    const QByteArray key(16, 'k');
    // The last plaintext byte claims 7 bytes of padding that are not there.
    auto raw = aesCbcEncrypt(QByteArray(15, 'a') + QByteArray(1, '\x07'), key, zeroVector(), Padding::None);
    // Pkcs7 reads the final byte 7 as the pad length, but the six bytes before it are 'a', not 7,
    // so the check fails with DecryptFailed.
    auto dec = aesCbcDecrypt(raw.value(), key, zeroVector(), Padding::Pkcs7);
    ASSERT_FALSE(dec.ok());
    EXPECT_EQ(dec.error().code, CipherError::Code::DecryptFailed);
}

// NIST SP 800-38A F.5.5 (CTR-AES256.Encrypt): the counter f0..fcfdfeff carries
// only within its last 8 bytes here, which these four blocks never reach.
TEST(Aes, CtrMatchesNistVector)
{
    // CTR XORs the data with AES of successive counter values starting at the IV; these 64 bytes
    // take four counter blocks.
    auto out = aesCtr(hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"),
                      hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                      hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(hexOf(out.value()), QStringLiteral("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                                 "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"));
}

TEST(Aes, CtrCounterWrapsInItsLastEightBytesOnly)
{
    // Block 1's counter is iv[0..7] followed by 00..00 (the low half wrapped),
    // so it must equal the first keystream block of a vector that starts there.
    const QByteArray key(32, 'K');
    // The low eight bytes are all ff, so the first increment wraps them to zero with no carry into
    // the high eight bytes.
    const QByteArray iv = hex("0102030405060708ffffffffffffffff");
    const QByteArray zeros(32, '\0');
    auto stream = aesCtr(zeros, key, iv);
    // A fresh stream started at the wrapped counter must reproduce the second block of the first
    // stream.
    auto wrapped = aesCtr(QByteArray(16, '\0'), key, hex("01020304050607080000000000000000"));
    ASSERT_TRUE(stream.ok() && wrapped.ok());
    EXPECT_EQ(stream.value().mid(16), wrapped.value());
    // Encrypting zeros in CTR yields the keystream itself, AES of the counter block, so it must
    // equal a one-block CBC of that counter under a zero vector.
    auto block = aesCbcEncrypt(hex("01020304050607080000000000000000"), key, zeroVector(), Padding::None);
    EXPECT_EQ(wrapped.value(), block.value());
}

// The same FIPS-197 vectors through one kept encryptor, re-keyed across key
// lengths; a refused key leaves none until the next good one.
TEST(AesBlockEncryptor, KeepsOneKeyAtATimeAndRefusesWithoutOne)
{
    const QByteArray plain = hex("00112233445566778899aabbccddeeff");
    // The encryptor works on raw 16-byte buffers, so the Qt arrays are passed as byte pointers.
    const auto* in = reinterpret_cast<const quint8*>(plain.constData());
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    AesBlockEncryptor encryptor;
    QByteArray out(16, '\0');
    auto* o = reinterpret_cast<quint8*>(out.data());
    // With no key set yet, encrypt reports failure.
    EXPECT_FALSE(encryptor.encrypt(in, o)) << "no key yet";
    for (const auto& c : cases) {
        const QByteArray key = hex(c.key);
        // Each accepted key replaces the last; the 128-bit key comes back after the 192-bit one to
        // show nothing of the longer key remains.
        ASSERT_TRUE(encryptor.setKey(reinterpret_cast<const quint8*>(key.constData()), key.size())) << c.key;
        // Each key encrypts twice, so one encryption must leave the kept key usable for the next.
        for (int twice = 0; twice < 2; ++twice) {
            ASSERT_TRUE(encryptor.encrypt(in, o));
            EXPECT_EQ(hexOf(out), QString::fromLatin1(c.cipher)) << c.key;
        }
    }

    // Fifteen bytes, one short of the smallest accepted length.
    const QByteArray shortKey = hex("000102030405060708090a0b0c0d0e");
    EXPECT_FALSE(encryptor.setKey(reinterpret_cast<const quint8*>(shortKey.constData()), shortKey.size()));
    // A refused key discards the previous good key instead of keeping it.
    EXPECT_FALSE(encryptor.hasKey());
    // Pre-filled so the test can see that a refused encrypt writes nothing.
    out.fill('\x5a');
    EXPECT_FALSE(encryptor.encrypt(in, o));
    EXPECT_EQ(out, QByteArray(16, '\x5a')) << "output untouched";

    // In place, as the card's key chain does.
    const QByteArray key = hex(cases[0].key);
    ASSERT_TRUE(encryptor.setKey(reinterpret_cast<const quint8*>(key.constData()), key.size()));
    QByteArray block = plain;
    // Input and output are the same buffer, so encrypt must read the whole block before writing
    // any of it.
    ASSERT_TRUE(encryptor.encrypt(reinterpret_cast<const quint8*>(block.constData()), reinterpret_cast<quint8*>(block.data())));
    EXPECT_EQ(hexOf(block), QString::fromLatin1(cases[0].cipher));
}
