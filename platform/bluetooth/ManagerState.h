#pragma once
// The state of the local Bluetooth adapter as a manager reports it. The enum
// holds any raw value, so a state that a newer platform adds (and this code
// does not know) can still be represented and must be handled.
#include <QString>

namespace platform::bluetooth {

enum class ManagerState : int {
    unknown = 0,
    resetting = 1,
    unsupported = 2,
    unauthorized = 3,
    poweredOff = 4,
    poweredOn = 5,
};

inline QString toString(ManagerState state)
{
    switch (state) {
    case ManagerState::unknown: return QStringLiteral("unknown");
    case ManagerState::resetting: return QStringLiteral("resetting");
    case ManagerState::unsupported: return QStringLiteral("unsupported");
    case ManagerState::unauthorized: return QStringLiteral("unauthorized");
    case ManagerState::poweredOff: return QStringLiteral("poweredOff");
    case ManagerState::poweredOn: return QStringLiteral("poweredOn");
    }
    return QStringLiteral("raw(%1)").arg(static_cast<int>(state));
}

} // namespace platform::bluetooth
