#pragma once
// Why a Bluetooth request was refused or a link ended; handed to delegate
// callbacks. The codes follow what the phone's stack reports: its own codes
// and the attribute protocol's answers.
#include <QString>

namespace platform::bluetooth {

struct BluetoothError {
    enum class Code {
        unknown,
        invalidParameters,     // e.g. a service without a type
        notPoweredOn,          // the adapter cannot take the request in its current state
        alreadyAdvertising,    // stop the current advertisement first
        notConnected,          // the request needs a connected peripheral
        connectionFailed,      // the peer did not take the connection
        connectionTimeout,     // the peer went silent (out of range, switched off)
        peripheralDisconnected, // the peer ended the connection
        writeNotPermitted,     // the characteristic does not take this kind of write
        attributeNotFound,     // no such service or characteristic on the peer
        unlikelyError,         // the peer refused the request for a reason of its own
    };
    Code code = Code::unknown;
    QString description;

    friend bool operator==(const BluetoothError&, const BluetoothError&) = default;
};

} // namespace platform::bluetooth
