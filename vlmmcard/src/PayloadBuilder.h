#pragma once
// Builds the card's two payload blocks from the card data and one clock
// reading. It keeps what stays the same from one build to the next: the card
// data decoded from its hexadecimal texts (decoded again only when a text is
// replaced) and the AES key schedule of the per-card key. A build then costs
// the time bytes and three block encryptions, and allocates nothing.
//
// Owned by the card object and used on behalf of the main thread, one build
// at a time (see MobileCardCore.h).
#include "platform/cipher/Aes.h"
#include "platform/dispatch/Scheduler.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace vlmmcard {

class PayloadBuilder {
public:
    using Block = std::array<quint8, 16>;
    using TimeBytes = std::array<quint8, 8>;

    // 00, century, year in the century, month, day, hour, minute, second,
    // each byte holding two decimal digits (packed BCD).
    static TimeBytes timeBytes(const platform::dispatch::LocalTime& time);
    // The time bytes, then their bit-reversed values in reverse order.
    static Block timeBlock(const TimeBytes& time);

    // Takes the card's current texts (uid, mid, per-card key); an absent or
    // malformed text reads as no bytes.
    void follow(const std::optional<QString>& uid, const std::optional<QString>& mid,
                const std::optional<QString>& mkey);

    const QByteArray& uidBytes() const { return uid_.bytes; }
    // Block 1: the 8 uid bytes and the time bytes. False without 8 uid bytes.
    bool firstBlock(const TimeBytes& time, Block& out) const;
    // Block 2: E(S2, mid bytes and time bytes) with S1 = E(K, T) and
    // S2 = E(S1, T). False, as when the cipher refuses a step, without a
    // per-card key of an AES length or without 8 mid bytes.
    bool secondBlock(const TimeBytes& time, Block& out);

private:
    struct Kept {
        bool present = false;
        QString text; // shares the card's characters
        QByteArray bytes;
    };
    // Decodes `text` into `kept` unless it holds that very text already.
    static bool take(Kept& kept, const std::optional<QString>& text);

    Kept uid_;
    Kept mid_;
    Kept mkey_;
    platform::cipher::AesBlockEncryptor cardKey_; // keyed with the per-card key K
    platform::cipher::AesBlockEncryptor chain_;   // keyed with S1, then S2, in every build
};

} // namespace vlmmcard
