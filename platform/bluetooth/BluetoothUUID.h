#pragma once
// A Bluetooth attribute type: a 16-, 32- or 128-bit UUID, or the empty value
// that a field holds before it is given one. Immutable value, held inline
// (making or copying one never allocates); any thread.
#include <QByteArray>
#include <QString>
#include <array>
#include <optional>
#include <span>

namespace platform::bluetooth {

class BluetoothUUID {
public:
    // The empty value. Its text is "00000000-0000-0000-0000-000000000000",
    // so code that looks at the text sees all zeroes, but it equals no UUID
    // made from bytes or text.
    BluetoothUUID() = default;

    // From 2, 4 or 16 bytes in text order (the first byte is the first two
    // digits of the text). No value for any other length.
    static std::optional<BluetoothUUID> fromBytes(const QByteArray& bytes);
    // A 128-bit value from its 16 bytes in text order.
    explicit BluetoothUUID(const std::array<quint8, 16>& bytes) : bytes_(bytes), size_(16) {}
    // From "XXXX", "XXXXXXXX" or "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
    // (hexadecimal digits of either case). No value for anything else.
    static std::optional<BluetoothUUID> fromString(QStringView text);
    // For literals known to be valid; aborts on a malformed text.
    static BluetoothUUID parse(QStringView text);

    bool isEmpty() const { return size_ == 0; }
    // The bytes in text order: 2, 4 or 16 of them, none for the empty value.
    std::span<const quint8> bytes() const { return {bytes_.data(), size_}; }
    // The same as a byte array.
    QByteArray data() const;
    // The full 128-bit form; 16- and 32-bit values sit on the Bluetooth Base
    // UUID. Sixteen zero bytes for the empty value.
    QByteArray data128() const;
    // Upper-case text: 8-4-4-4-12 for 128-bit values, 4 or 8 digits for the
    // short forms.
    QString toString() const;

    friend bool operator==(const BluetoothUUID& a, const BluetoothUUID& b);

private:
    std::array<quint8, 16> full() const;

    std::array<quint8, 16> bytes_{};
    quint8 size_ = 0;
};

size_t qHash(const BluetoothUUID& uuid, size_t seed = 0);

} // namespace platform::bluetooth
