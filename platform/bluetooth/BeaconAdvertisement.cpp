/*
 * Converts a beacon's fields to and from its 25-octet manufacturer data: the fixed four-octet
 * prefix, the 16-octet UUID, major and minor most significant octet first, and the signed power
 * octet.
 */
#include "platform/bluetooth/BeaconAdvertisement.h"

#include <QtEndian>

namespace platform::bluetooth {
namespace {
// Company 0x004C least significant octet first, then type 0x02 and length 0x15, as the header
// describes.
const QByteArray prefix = QByteArray::fromHex("4c000215");
} // namespace

QByteArray BeaconAdvertisement::toManufacturerData() const
{
    QByteArray out = prefix;
    out.append(proximityUUID.toRfc4122());
    char word[2];
    qToBigEndian(major, word);
    out.append(word, 2);
    qToBigEndian(minor, word);
    out.append(word, 2);
    out.append(static_cast<char>(measuredPower));
    return out;
}

std::optional<BeaconAdvertisement> BeaconAdvertisement::fromManufacturerData(const QByteArray& data)
{
    // 21 is 16 UUID + 2 major + 2 minor + 1 power, so only exactly 25 octets are accepted. The
    // fields then sit at offsets 4, 20, 22 and 24.
    if (data.size() != prefix.size() + 21 || !data.startsWith(prefix)) return std::nullopt;
    BeaconAdvertisement beacon;
    beacon.proximityUUID = QUuid::fromRfc4122(data.mid(4, 16));
    beacon.major = qFromBigEndian<quint16>(data.constData() + 20);
    beacon.minor = qFromBigEndian<quint16>(data.constData() + 22);
    beacon.measuredPower = static_cast<qint8>(data[24]);
    return beacon;
}

} // namespace platform::bluetooth
