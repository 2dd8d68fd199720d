// The payload operations of the card object: the two 16-byte blocks built
// from the card data and the clock, as advertised identifiers and as the
// values written to a reader.
#include "MobileCardCore.h"

#include <algorithm>

namespace vlmmcard {

using platform::bluetooth::BluetoothUUID;

namespace {

template <size_t N> QByteArray bytesOf(const std::array<quint8, N>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), N);
}

QByteArray reversed(const QByteArray& bytes)
{
    QByteArray out = bytes;
    std::reverse(out.begin(), out.end());
    return out;
}

// One clock reading per build.
PayloadBuilder::TimeBytes currentTimeBytes()
{
    return PayloadBuilder::timeBytes(platform::dispatch::Scheduler::current().localTime());
}

} // namespace

std::optional<MobileCardCore::PayloadBlocks> MobileCardCore::makePayloadBlocks() const
{
    if (!_uid || !_mid || !_mkey) return std::nullopt;
    payloadBuilder_.follow(_uid, _mid, _mkey);
    const PayloadBuilder::TimeBytes time = currentTimeBytes();
    PayloadBuilder::Block two;
    return PayloadBlocks{payloadBuilder_.uidBytes() + bytesOf(time),
                         payloadBuilder_.secondBlock(time, two) ? bytesOf(two) : QByteArray()};
}

void MobileCardCore::refreshPayload()
{
    // Runs at every advertising tick: it allocates nothing.
    if (!_uid || !_mid || !_mkey) return;
    payloadBuilder_.follow(_uid, _mid, _mkey);
    const PayloadBuilder::TimeBytes time = currentTimeBytes();
    PayloadBuilder::Block one;
    PayloadBuilder::Block two;
    // Both identifiers change together or not at all. Block 2 is empty when
    // the per-card key did not derive; the previous identifiers then stay
    // (the empty ones before any good card data, so nothing is sent).
    if (!payloadBuilder_.firstBlock(time, one) || !payloadBuilder_.secondBlock(time, two)) return;
    mivoOneUUID = BluetoothUUID(one);
    mivoTwoUUID = BluetoothUUID(two);
}

void MobileCardCore::refreshConnectPayload()
{
    bleUUIDData.clear();
    payloadBuilder_.follow(_uid, _mid, _mkey);
    const PayloadBuilder::TimeBytes time = currentTimeBytes();
    PayloadBuilder::Block two;
    // Stored byte-reversed: a reader then receives the octets in the order
    // an advertised UUID reaches it.
    bleUUIDData[QStringLiteral("mivo1")] = reversed(payloadBuilder_.uidBytes() + bytesOf(time));
    bleUUIDData[QStringLiteral("mivo2")] =
        payloadBuilder_.secondBlock(time, two) ? reversed(bytesOf(two)) : QByteArray();
}

} // namespace vlmmcard
