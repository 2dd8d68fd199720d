#pragma once
// The card cryptography: turning the card number into its hexadecimal form,
// unwrapping the deployment's card master key, deriving the per-card key,
// block encryption, the timestamp text of the payload, bit reversal and the
// Base64 encryption of the card-issue client. Stateless: the operations keep
// nothing between calls and may run on any thread at once.
//
// No operation throws. A failure ends in an empty result; those that the
// cipher refuses also write one console line with the cipher's reason
// (never a key or a card number).
//
// Settings, read from the Info.plist of the bundle given to each call (the
// card passes its own host app's bundle):
//  - "CardKeyWrapKey" (16-character text): the AES-128 key, as UTF-8 bytes,
//    that unwraps "Mobile Card Key". Missing or not text: unwrapKey() writes
//    one console line per call and gives the empty text, as a wrong key does.
//  - "CardDiversificationMask" (integer 0-255): the mask of the per-card key
//    derivation. Missing, not an integer or out of range: deriveMkey() gives
//    the empty text (no key is derived from a guessed mask) and says so on
//    the console once per process.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace platform {
class Bundle;
}

namespace vlmmcard {

class CryptoDevice {
public:
    CryptoDevice() = default;

    // The card number read as decimal digit pairs, each pair written as one
    // byte in two upper-case hexadecimal digits ("12" -> "0C"). A last odd
    // digit is ignored; fewer than two characters, or a pair that is not two
    // decimal digits, give the empty text.
    static QString uidToHex(const QString& uid);

    // The card master key text from its wrapped form (strict Base64 of the
    // AES-128-CBC, zero vector, PKCS#7 encryption of its UTF-8 bytes under
    // "CardKeyWrapKey"). Empty when the text is not strict Base64 (silently),
    // when the cipher refuses it (one console line) or when the plaintext is
    // not valid UTF-8 (silently).
    static QString unwrapKey(const QString& wrappedKey, const platform::Bundle& settings);

    // The per-card key: one AES block encryption, under the master key (16,
    // 24 or 32 bytes as hexadecimal text, either case), of the 8 card-number
    // bytes u followed by bitReverse(u[7-k]) AND mask for k = 0..7. Gives 32
    // lower-case hexadecimal digits, or the empty text when the master key is
    // unusable (one console line from encryptBlock), the card number is not 16
    // hexadecimal digits (one console line) or the mask setting is unusable.
    static QString deriveMkey(const QString& uidHex, const QString& masterKey, const platform::Bundle& settings);

    // AES-CBC with the zero vector and no padding over whole 16-byte blocks;
    // the key length chooses AES-128/-192/-256. No bytes (and one console
    // line) when the cipher refuses the key or the data length.
    static QByteArray encryptBlock(const QByteArray& data, const QByteArray& key);

    // The current local time of the scheduler's clock and time zone as 14
    // ASCII digits, "yyyyMMddHHmmss", 24-hour, whatever the user's locale.
    static QString timestamp();

    // Bit i becomes bit 7 - i.
    static quint8 bitReverse(quint8 byte);

    // Standard one-line Base64 of the AES-CBC (zero vector, PKCS#7)
    // encryption of the plaintext's UTF-8 bytes under the key text's UTF-8
    // bytes. Empty, silently, when those are not 16, 24 or 32 bytes.
    static QString encryptToBase64(const QString& plaintext, const QString& key);
};

// A utility holder kept by the card object. It has no operations of its own;
// one shared instance per process, made on first use.
class CTutil {
public:
    static CTutil& shared();

    CTutil(const CTutil&) = delete;
    CTutil& operator=(const CTutil&) = delete;

private:
    CTutil() = default;
};

} // namespace vlmmcard
