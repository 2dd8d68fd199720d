#pragma once
// What a peripheral advertises (local name and service UUIDs) and its form on
// the air: legacy advertising data of at most 31 octets made of AD structures
// (length, type, data), with every multi-octet value least significant octet
// first, as the Bluetooth core standard lays down. Value type; any thread.
#include "platform/bluetooth/BluetoothUUID.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace platform::bluetooth {

struct AdvertisementData {
    static constexpr int maxLegacyLength = 31;

    std::optional<QString> localName;
    std::vector<BluetoothUUID> serviceUUIDs;
    // The maker's company identifier (2 octets, least significant first)
    // and the maker's data, as one AD structure carries them.
    std::optional<QByteArray> manufacturerData = std::nullopt;

    // AD structures: flags (LE general discoverable, no BR/EDR), the
    // manufacturer data, the service UUID lists by size, then the local name.
    // What does not fit in 31 octets is left out: manufacturer data that does
    // not fit is dropped, the name is shortened first, then UUIDs are dropped
    // and their list is marked incomplete. Empty UUIDs are skipped.
    QByteArray encode() const;
    // Reads AD structures back; no value when a structure overruns the data.
    // A shortened name reads as the name it carries.
    static std::optional<AdvertisementData> decode(const QByteArray& payload);
    // Every manufacturer-specific entry (company identifier and data) in
    // order; decode() keeps only the last. Stops at a structure that overruns.
    static std::vector<QByteArray> manufacturerEntries(const QByteArray& payload);

    friend bool operator==(const AdvertisementData&, const AdvertisementData&) = default;
};

namespace adtype {
constexpr quint8 flags = 0x01;
constexpr quint8 incomplete16 = 0x02;
constexpr quint8 complete16 = 0x03;
constexpr quint8 incomplete32 = 0x04;
constexpr quint8 complete32 = 0x05;
constexpr quint8 incomplete128 = 0x06;
constexpr quint8 complete128 = 0x07;
constexpr quint8 shortenedName = 0x08;
constexpr quint8 completeName = 0x09;
constexpr quint8 manufacturerSpecific = 0xFF;
} // namespace adtype

} // namespace platform::bluetooth
