/*
 * Parses, stores and compares Bluetooth attribute UUIDs. Text and byte input both end in
 * fromBytes, which copies 2, 4 or 16 bytes into the fixed array and records how many were used.
 * full() widens the short forms onto the base value, and both equality and hashing work on that
 * 128-bit form, so a 16-bit value equals its 128-bit spelling.
 */
#include "platform/bluetooth/BluetoothUUID.h"

#include <QHash>
#include <algorithm>
#include <cstdlib>

namespace platform::bluetooth {
namespace {

// 0000xxxx-0000-1000-8000-00805F9B34FB
constexpr std::array<quint8, 16> kBaseUuid = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    // Only ASCII hex digits pass. QByteArray::fromHex skips characters it cannot read, so without
    // this check a bad text could turn into a shorter UUID.
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

std::optional<BluetoothUUID> BluetoothUUID::fromBytes(const QByteArray& bytes)
{
    // Every other length is refused, so size_ is 0 only for the default-constructed empty value.
    if (bytes.size() != 2 && bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
    BluetoothUUID uuid;
    std::copy(bytes.begin(), bytes.end(), uuid.bytes_.begin());
    uuid.size_ = static_cast<quint8>(bytes.size());
    return uuid;
}

std::optional<BluetoothUUID> BluetoothUUID::fromString(QStringView text)
{
    QString digits;
    if (text.size() == 36) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
            // A dash must stand at indexes 8, 13, 18 and 23 and nowhere else; the 32 characters
            // between them are collected as digits.
            if (dashPlace != (text[i] == QLatin1Char('-'))) return std::nullopt;
            if (!dashPlace) digits.append(text[i]);
        }
    } else if (text.size() == 4 || text.size() == 8) {
        digits = text.toString();
    } else {
        return std::nullopt;
    }
    for (QChar c : std::as_const(digits))
        if (!isHexDigit(c)) return std::nullopt;
    return fromBytes(QByteArray::fromHex(digits.toLatin1()));
}

BluetoothUUID BluetoothUUID::parse(QStringView text)
{
    auto uuid = fromString(text);
    if (!uuid) {
        qFatal("BluetoothUUID::parse: malformed literal %s", qPrintable(text.toString()));
        std::abort();
    }
    return *uuid;
}

QByteArray BluetoothUUID::data() const
{
    return QByteArray(reinterpret_cast<const char*>(bytes_.data()), size_);
}

std::array<quint8, 16> BluetoothUUID::full() const
{
    if (size_ == 16) return bytes_;
    if (size_ == 0) return {};
    std::array<quint8, 16> out = kBaseUuid;
    // For size 2 the copy starts at offset 2, so bytes AB CD become bytes 2 and 3 of the base
    // value. For size 4 it starts at offset 0 and fills bytes 0 to 3.
    std::copy(bytes_.begin(), bytes_.begin() + size_, out.begin() + (4 - size_));
    return out;
}

QByteArray BluetoothUUID::data128() const
{
    const std::array<quint8, 16> bytes = full();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), 16);
}

QString BluetoothUUID::toString() const
{
    // The empty value prints as 16 zero bytes, so its text still has the 8-4-4-4-12 shape.
    const QByteArray bytes = isEmpty() ? QByteArray(16, '\0') : data();
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    if (bytes.size() != 16) return hex;
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

bool operator==(const BluetoothUUID& a, const BluetoothUUID& b)
{
    // Empty values equal only each other, even though full() of an empty value is sixteen zero
    // bytes.
    if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
    return a.full() == b.full();
}

// Hashing the 128-bit form keeps the hash consistent with operator==, which also compares full
// forms.
size_t qHash(const BluetoothUUID& uuid, size_t seed) { return qHash(uuid.data128(), seed); }

} // namespace platform::bluetooth
