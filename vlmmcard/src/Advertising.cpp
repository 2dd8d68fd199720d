// The advertising cycle of the card object: a 0.3 s timer whose every tick
// advertises one block under its local name, alternating "Mivo1" and "Mivo2",
// and builds both blocks again for the ticks that follow.
#include "MobileCardCore.h"

#include "Strings.h"
#include "vlmmcard/Errors.h"

#include <algorithm>

namespace vlmmcard {

using platform::bluetooth::ManagerState;
using namespace std::chrono_literals;

namespace {
constexpr auto kTickInterval = 300ms;

// Whether the identifier's text ("00000000-..." for the empty one) begins
// with eight zero digits, read from its bytes without making the text.
bool textBeginsWithEightZeros(const platform::bluetooth::BluetoothUUID& uuid)
{
    if (uuid.isEmpty()) return true;
    const auto bytes = uuid.bytes();
    return bytes.size() >= 4 && std::all_of(bytes.begin(), bytes.begin() + 4, [](quint8 b) { return b == 0; });
}
} // namespace

std::optional<CardError::Case> MobileCardCore::adapterError(ManagerState state)
{
    switch (state) {
    case ManagerState::unknown: return CardError::Case::unknown;
    case ManagerState::resetting: return CardError::Case::resetting;
    case ManagerState::unsupported: return CardError::Case::unsupported;
    case ManagerState::unauthorized: return CardError::Case::unauthorized;
    case ManagerState::poweredOff: return CardError::Case::poweredOff;
    default: return std::nullopt;
    }
}

bool MobileCardCore::isAdvertising() const { return peripheralManager.isAdvertising(); }

bool MobileCardCore::startAdvertising()
{
    if (const ManagerState state = peripheralManager.state(); state != ManagerState::poweredOn) {
        if (const auto error = adapterError(state)) throw CardError(*error);
        return false;
    }

    if (peripheralManager.isAdvertising()) {
        // The running timer's next tick advertises again.
        peripheralManager.stopAdvertising();
        peripheralManager.removeAllServices();
        return true;
    }

    queue.sync([this] {
        refreshPayload();
        // One cycle at a time: a start that finds no advertisement on the air
        // (before the first tick, or while ticks are skipped) replaces the
        // running timer instead of adding a second one, which would double
        // the cadence and cut every advertisement short.
        if (mTimer) mTimer->invalidate();
        mTimer = platform::dispatch::Scheduler::current().scheduleRepeating(kTickInterval,
                                                                             [this] { sendAdvertisingPacket(); });
    });
    return true;
}

void MobileCardCore::stopAdvertising()
{
    peripheralManager.stopAdvertising();
    peripheralManager.removeAllServices();
    if (mTimer) mTimer->invalidate();
}

void MobileCardCore::sendAdvertisingPacket()
{
    if (peripheralManager.isAdvertising()) {
        peripheralManager.stopAdvertising();
        peripheralManager.removeAllServices();
    }
    // The empty identifier's text is all zeroes too, so nothing goes out
    // before the first good card data.
    if (!textBeginsWithEightZeros(mivoTwoUUID)) {
        if (!isFirstPacketSended) peripheralManager.startAdvertising(Strings::mivo1Name(), mivoOneUUID);
        else peripheralManager.startAdvertising(Strings::mivo2Name(), mivoTwoUUID);
        isFirstPacketSended = !isFirstPacketSended;
    }
    refreshPayload();
}

void MobileCardCore::peripheralManagerDidUpdateState(platform::bluetooth::PeripheralManager& peripheral)
{
    if (peripheral.state() != ManagerState::poweredOn) return;
    peripheralManager.add(std::make_shared<platform::bluetooth::MutableService>(mivoOneUUID, false));
    peripheralManager.add(std::make_shared<platform::bluetooth::MutableService>(mivoTwoUUID, false));
}

} // namespace vlmmcard
