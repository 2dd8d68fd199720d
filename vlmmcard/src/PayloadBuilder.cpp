/*
 * Turns one clock reading into packed-BCD time bytes and builds the card's two 16-byte blocks from
 * them and the kept card data. follow must run before a build so the uid, mid and key bytes are
 * current. The per-card key schedule is rebuilt only when a new key text is taken, and chain_ is
 * rekeyed twice in every build.
 */
#include "PayloadBuilder.h"

#include "CryptoDevice.h"

#include "platform/cipher/Encoding.h"

#include <algorithm>

namespace vlmmcard {

namespace {
// Keeps only the last two decimal digits: 47 becomes 0x47 and 123 becomes 0x23.
quint8 bcd(int twoDigits) { return static_cast<quint8>(((twoDigits / 10 % 10) << 4) | (twoDigits % 10)); }
} // namespace

PayloadBuilder::TimeBytes PayloadBuilder::timeBytes(const platform::dispatch::LocalTime& t)
{
    // A year of 2024 gives the century byte 0x20 and the year byte 0x24.
    return {0x00,         bcd(t.year / 100), bcd(t.year % 100), bcd(t.month),
            bcd(t.day),   bcd(t.hour),       bcd(t.minute),     bcd(t.second)};
}

PayloadBuilder::Block PayloadBuilder::timeBlock(const TimeBytes& time)
{
    Block block{};
    for (size_t j = 0; j < time.size(); ++j) {
        block[j] = time[j];
        // Byte j goes to index j and its bit-reversed copy to index 15 - j, so the eight bytes
        // fill all sixteen without overlap.
        block[15 - j] = CryptoDevice::bitReverse(time[j]);
    }
    return block;
}

bool PayloadBuilder::take(Kept& kept, const std::optional<QString>& text)
{
    // The card replaces a text, it never edits one in place, and an edit
    // would detach from the copy kept here: the same characters at the same
    // address are the same text.
    if (kept.present == text.has_value()
        && (!text || (text->constData() == kept.text.constData() && text->size() == kept.text.size())))
        return false;
    kept.present = text.has_value();
    kept.text = text.value_or(QString());
    // Malformed hex decodes to no bytes, which the 8-byte checks in the builds then reject.
    kept.bytes = platform::cipher::fromHex(kept.text).value_or(QByteArray());
    return true;
}

void PayloadBuilder::follow(const std::optional<QString>& uid, const std::optional<QString>& mid,
                            const std::optional<QString>& mkey)
{
    take(uid_, uid);
    take(mid_, mid);
    if (take(mkey_, mkey))
        cardKey_.setKey(reinterpret_cast<const quint8*>(mkey_.bytes.constData()), mkey_.bytes.size());
}

bool PayloadBuilder::firstBlock(const TimeBytes& time, Block& out) const
{
    if (uid_.bytes.size() != 8) return false;
    std::copy(uid_.bytes.begin(), uid_.bytes.end(), out.begin());
    std::copy(time.begin(), time.end(), out.begin() + 8);
    return true;
}

bool PayloadBuilder::secondBlock(const TimeBytes& time, Block& out)
{
    if (mid_.bytes.size() != 8) return false;
    const Block t = timeBlock(time);
    Block s{};
    if (!cardKey_.encrypt(t.data(), s.data())) return false; // S1
    // Keyed with S1, chain_ writes S2 over S1 in s; the key is set before that encryption runs.
    if (!chain_.setKey(s.data(), s.size()) || !chain_.encrypt(t.data(), s.data())) return false; // S2
    Block data{};
    std::copy(mid_.bytes.begin(), mid_.bytes.end(), data.begin());
    std::copy(time.begin(), time.end(), data.begin() + 8);
    return chain_.setKey(s.data(), s.size()) && chain_.encrypt(data.data(), out.data());
}

} // namespace vlmmcard
