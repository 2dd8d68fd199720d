#include "platform/bluetooth/BluetoothUUID.h"

#include <QHash>
#include <cstdlib>

namespace platform::bluetooth {
namespace {

// 0000xxxx-0000-1000-8000-00805F9B34FB
const QByteArray& baseUuid()
{
    static const QByteArray base = QByteArray::fromHex("0000000000001000800000805F9B34FB");
    return base;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

std::optional<BluetoothUUID> BluetoothUUID::fromBytes(const QByteArray& bytes)
{
    if (bytes.size() != 2 && bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
    return BluetoothUUID(bytes);
}

std::optional<BluetoothUUID> BluetoothUUID::fromString(QStringView text)
{
    QString digits;
    if (text.size() == 36) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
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
    return BluetoothUUID(QByteArray::fromHex(digits.toLatin1()));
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

QByteArray BluetoothUUID::data128() const
{
    if (bytes_.size() == 16) return bytes_;
    if (bytes_.isEmpty()) return QByteArray(16, '\0');
    QByteArray full = baseUuid();
    full.replace(4 - bytes_.size(), bytes_.size(), bytes_);
    return full;
}

QString BluetoothUUID::toString() const
{
    const QByteArray bytes = bytes_.isEmpty() ? QByteArray(16, '\0') : bytes_;
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    if (bytes.size() != 16) return hex;
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

bool operator==(const BluetoothUUID& a, const BluetoothUUID& b)
{
    if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
    return a.data128() == b.data128();
}

size_t qHash(const BluetoothUUID& uuid, size_t seed) { return qHash(uuid.data128(), seed); }

} // namespace platform::bluetooth
