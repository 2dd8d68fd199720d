// The payload operations of the card object: the two 16-byte blocks built
// from the card data and the clock, as advertised identifiers and as the
// values written to a reader.
#include "MobileCardCore.h"

#include "platform/cipher/Aes.h"
#include "platform/cipher/Encoding.h"

#include <algorithm>

namespace vlmmcard {

using platform::bluetooth::BluetoothUUID;
namespace cipher = platform::cipher;

namespace {

// Hexadecimal text to bytes; anything malformed reads as no bytes.
QByteArray bytesOf(const std::optional<QString>& text)
{
    return cipher::fromHex(text.value_or(QString())).value_or(QByteArray());
}

// One AES-CBC pass with the zero vector and no padding; no bytes, silently,
// when the cipher refuses the key or the data.
QByteArray encrypt(const QByteArray& key, const QByteArray& data, const QByteArray& iv)
{
    return cipher::aesCbcEncrypt(data, key, iv, cipher::Padding::None).valueOr();
}

QByteArray reversed(const QByteArray& bytes)
{
    QByteArray out = bytes;
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace

QByteArray MobileCardCore::timeBytes() const
{
    // "00" and yyyyMMddHHmmss read as hexadecimal: packed BCD, 8 bytes.
    return cipher::fromHex(QStringLiteral("00") + CryptoDevice::timestamp()).value_or(QByteArray());
}

QByteArray MobileCardCore::timeBlock(const QByteArray& time)
{
    // The time bytes, then their bit-reversed values in reverse order.
    QByteArray block = cipher::zeroVector();
    for (qsizetype j = 0; j < 8 && j < time.size(); ++j) {
        block[j] = time[j];
        block[15 - j] = static_cast<char>(CryptoDevice::bitReverse(static_cast<quint8>(time[j])));
    }
    return block;
}

QByteArray MobileCardCore::secondBlock(const QByteArray& key, const QByteArray& time, const QByteArray& mid) const
{
    const QByteArray t = timeBlock(time);
    const QByteArray s1 = encrypt(key, t, vector);
    const QByteArray s2 = encrypt(s1, t, vector);
    return encrypt(s2, mid + time, vector);
}

std::optional<MobileCardCore::PayloadBlocks> MobileCardCore::makePayloadBlocks() const
{
    if (!_uid || !_mid || !_mkey) return std::nullopt;
    const QByteArray time = timeBytes();
    return PayloadBlocks{bytesOf(_uid) + time, secondBlock(bytesOf(_mkey), time, bytesOf(_mid))};
}

void MobileCardCore::refreshPayload()
{
    const auto blocks = makePayloadBlocks();
    if (!blocks) return;
    // Both identifiers change together or not at all. Block 2 is empty when
    // the per-card key did not derive; the previous identifiers then stay
    // (the empty ones before any good card data, so nothing is sent).
    if (blocks->mivoOne.size() != 16 || blocks->mivoTwo.size() != 16) return;
    mivoOneUUID = *BluetoothUUID::fromBytes(blocks->mivoOne);
    mivoTwoUUID = *BluetoothUUID::fromBytes(blocks->mivoTwo);
}

void MobileCardCore::refreshConnectPayload()
{
    bleUUIDData.clear();
    const QByteArray time = timeBytes();
    // Stored byte-reversed: a reader then receives the octets in the order
    // an advertised UUID reaches it.
    bleUUIDData[QStringLiteral("mivo1")] = reversed(bytesOf(_uid) + time);
    bleUUIDData[QStringLiteral("mivo2")] = reversed(secondBlock(bytesOf(_mkey), time, bytesOf(_mid)));
}

} // namespace vlmmcard
