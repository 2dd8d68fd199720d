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
    fuzz::require(*encoded == body, "a decoded frame encodes to the same body");
    return 0;
}
