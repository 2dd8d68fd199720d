#pragma once
// A GATT characteristic: its type, what it allows (read, write, ...) and its
// current value. MutableCharacteristic is the form a local GATT server
// publishes; a peripheral's discovered characteristics are plain ones that
// its Peripheral made. Read and written on the main thread.
#include "platform/bluetooth/BluetoothUUID.h"

#include <QByteArray>
#include <QFlags>

namespace platform::bluetooth {

class Peripheral;

enum class CharacteristicProperty : quint8 {
    broadcast = 0x01,
    read = 0x02,
    writeWithoutResponse = 0x04,
    write = 0x08,
    notify = 0x10,
    indicate = 0x20,
};
Q_DECLARE_FLAGS(CharacteristicProperties, CharacteristicProperty)
Q_DECLARE_OPERATORS_FOR_FLAGS(CharacteristicProperties)

class Characteristic {
public:
    Characteristic(BluetoothUUID uuid, CharacteristicProperties properties, QByteArray value = {})
        : uuid_(std::move(uuid)), properties_(properties), value_(std::move(value))
    {
    }
    virtual ~Characteristic() = default;

    const BluetoothUUID& uuid() const { return uuid_; }
    CharacteristicProperties properties() const { return properties_; }
    const QByteArray& value() const { return value_; }

protected:
    friend class Peripheral;
    BluetoothUUID uuid_;
    CharacteristicProperties properties_;
    QByteArray value_;
    quint64 handle_ = 0; // the backend's name for it on the link it was discovered on
};

class MutableCharacteristic : public Characteristic {
public:
    using Characteristic::Characteristic;
    void setValue(QByteArray value) { value_ = std::move(value); }
    void setProperties(CharacteristicProperties properties) { properties_ = properties; }
};

} // namespace platform::bluetooth
