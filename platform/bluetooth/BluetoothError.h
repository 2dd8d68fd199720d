#pragma once
// Why a Bluetooth request was refused; handed to delegate callbacks.
#include <QString>

namespace platform::bluetooth {

struct BluetoothError {
    enum class Code {
        unknown,
        invalidParameters,  // e.g. a service without a type
        notPoweredOn,       // the adapter cannot take the request in its current state
        alreadyAdvertising, // stop the current advertisement first
    };
    Code code = Code::unknown;
    QString description;
};

} // namespace platform::bluetooth
