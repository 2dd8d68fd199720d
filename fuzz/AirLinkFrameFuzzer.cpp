// Frames another process sends over the air link: a body either decodes or
// is refused, and what decodes encodes to the same body.
#include "FuzzSupport.h"
#include "platform/bluetooth/sim/AirLink.h"

using platform::bluetooth::sim::AirLinkFrame;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    const auto frame = AirLinkFrame::decode(body);
    if (!frame) return 0;
    const auto encoded = frame->encode();
    fuzz::require(encoded.has_value(), "a decoded frame encodes");
    // A name that is not UTF-8 comes back with replacement characters, so
    // compare from the other side.
    const auto again = AirLinkFrame::decode(*encoded);
    fuzz::require(again && again->encode() == encoded, "frame round trip");
    return 0;
}
