#pragma once
// The GATT server side of a simulated device: what it hears when a central
// connects, writes and disconnects. The device's table is what it publishes
// through its advertising sets (Radio::setPublishedServices); the air checks
// each write against the table (the characteristic must exist and allow the
// kind of write) before the delegate sees it. Called on the main queue.
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/BluetoothUUID.h"

#include <QByteArray>
#include <QUuid>
#include <optional>

namespace platform::bluetooth::sim {

class SimulatedRadio;

struct GattWriteRequest {
    QUuid central; // the writer's device identifier
    BluetoothUUID service;
    BluetoothUUID characteristic;
    QByteArray value;
    bool withResponse = true;
};

class GattServerDelegate {
public:
    virtual ~GattServerDelegate() = default;
    virtual void gattServerDidConnect(SimulatedRadio& /*server*/, const QUuid& /*central*/) {}
    virtual void gattServerDidDisconnect(SimulatedRadio& /*server*/, const QUuid& /*central*/) {}
    // The answer to the write: none accepts it, an error refuses it (the
    // writer hears it when it asked for a response).
    virtual std::optional<BluetoothError> gattServerDidReceiveWrite(SimulatedRadio& /*server*/,
                                                                    const GattWriteRequest& /*request*/)
    {
        return std::nullopt;
    }
};

} // namespace platform::bluetooth::sim
