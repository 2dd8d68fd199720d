// Hexadecimal and strict Base64 texts, and AES over any data: CBC (both
// paddings) and CTR with a key whose length the first byte picks.
#include "FuzzSupport.h"
#include "platform/cipher/Aes.h"
#include "platform/cipher/Encoding.h"

using namespace platform::cipher;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(input);
    if (const auto hex = fromHex(text)) {
        // fromHex() accepts either case while toHex() writes lower case by default, so the text is
        // compared lower-cased.
        fuzz::require(toHex(*hex) == text.toLower(), "hex round trip");
        fuzz::require(fromHex(toHex(*hex, HexCase::Upper)) == hex, "upper-case hex round trip");
    }
    if (const auto decoded = fromBase64Strict(text))
        fuzz::require(fromBase64Strict(toBase64(*decoded)) == decoded, "Base64 round trip");

    if (input.isEmpty()) return 0;
    // Key lengths 0 to 33 around the valid 16, 24 and 32.
    const qsizetype keyLength = static_cast<quint8>(input[0]) % 34;
    // mid() clips at the end, so a short input gives a shorter key than the first byte picked. For
    // example, a first byte of 50 gives 50 % 34 = 16 key octets, and rest starts at octet 17.
    const QByteArray key = input.mid(1, keyLength);
    const QByteArray rest = input.mid(1 + keyLength);
    // The IV is taken from the plaintext itself and is shorter than 16 octets when rest is.
    const QByteArray iv = rest.left(16);
    for (const Padding padding : {Padding::None, Padding::Pkcs7}) {
        (void)aesCbcDecrypt(rest, key, zeroVector(), padding);
        const auto sealed = aesCbcEncrypt(rest, key, zeroVector(), padding);
        // Wherever encryption gives a value, decrypting it with the same key, IV and padding must
        // give back rest exactly.
        if (sealed) {
            const auto opened = aesCbcDecrypt(sealed.value(), key, zeroVector(), padding);
            fuzz::require(opened && opened.value() == rest, "CBC round trip");
        }
    }
    (void)aesCbcDecrypt(rest, key, iv, Padding::Pkcs7);
    // CTR applied twice with the same key and counter must be the identity. A short IV is replaced
    // by zeroVector().
    const QByteArray counter = iv.size() == 16 ? iv : zeroVector();
    if (const auto once = aesCtr(rest, key, counter)) {
        const auto twice = aesCtr(once.value(), key, counter);
        fuzz::require(twice && twice.value() == rest, "CTR round trip");
    }
    return 0;
}
