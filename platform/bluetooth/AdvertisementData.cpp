/*
 * Builds and reads legacy advertising payloads as a chain of AD structures, each a length octet, a
 * type octet and data. encode() puts the flags first and then checks every later structure against
 * maxLegacyLength before adding it. decode() and manufacturerEntries() walk the same framing.
 * reversed() converts UUIDs between BluetoothUUID's octet order and the air's order in both
 * directions.
 */
#include "platform/bluetooth/AdvertisementData.h"

#include <algorithm>

namespace platform::bluetooth {
namespace {

// The same reversal serves both directions, since reversing twice gives back the input.
QByteArray reversed(const QByteArray& bytes)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    std::reverse_copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

void appendStructure(QByteArray& out, quint8 type, const QByteArray& data)
{
    // The length octet counts the type octet as well as the data, so three data octets give a
    // length of 4.
    out.append(static_cast<char>(data.size() + 1));
    out.append(static_cast<char>(type));
    out.append(data);
}

} // namespace

QByteArray AdvertisementData::encode() const
{
    QByteArray out;
    // The flags structure always comes first and takes three octets, which leaves 28 for
    // everything else.
    appendStructure(out, adtype::flags, QByteArray(1, char(0x06)));
    // The 2 is the length and type octets. For example, 25 octets of beacon data give 3 + 2 + 25 =
    // 30, which fits, while 27 would give 32 and the data would be dropped.
    if (manufacturerData && out.size() + 2 + manufacturerData->size() <= maxLegacyLength)
        appendStructure(out, adtype::manufacturerSpecific, *manufacturerData);

    struct ListKind {
        int width;
        quint8 complete;
        quint8 incomplete;
    };
    for (const ListKind kind : {ListKind{2, adtype::complete16, adtype::incomplete16},
                                ListKind{4, adtype::complete32, adtype::incomplete32},
                                ListKind{16, adtype::complete128, adtype::incomplete128}}) {
        QByteArray list;
        bool complete = true;
        for (const BluetoothUUID& uuid : serviceUUIDs) {
            // Only UUIDs of this pass's width go into its list, so empty UUIDs and other sizes
            // never appear in it.
            if (uuid.data().size() != kind.width) continue;
            // The check counts the list's own two header octets before it is appended. A UUID that
            // would overrun is skipped and marks the list incomplete.
            if (out.size() + 2 + list.size() + kind.width > maxLegacyLength) {
                complete = false;
                continue;
            }
            list.append(reversed(uuid.data()));
        }
        // When every UUID of a width was dropped, no structure is written, not even an incomplete
        // one.
        if (!list.isEmpty()) appendStructure(out, complete ? kind.complete : kind.incomplete, list);
    }

    if (localName && !localName->isEmpty()) {
        QByteArray name = localName->toUtf8();
        // room is zero or negative when the earlier structures filled the payload, and then no
        // name is written.
        const qsizetype room = maxLegacyLength - out.size() - 2;
        if (name.size() <= room) {
            appendStructure(out, adtype::completeName, name);
        } else if (room > 0) {
            // Cut on a character boundary so the shortened name stays valid UTF-8.
            qsizetype cut = room;
            while (cut > 0 && (static_cast<quint8>(name[cut]) & 0xC0) == 0x80) --cut;
            // name[cut] is the first octet left out. Backing over continuation octets keeps a
            // whole character: with room 5 and "abcdé", octet 5 belongs to é, so cut becomes 4 and
            // "abcd" is sent.
            if (cut > 0) appendStructure(out, adtype::shortenedName, name.left(cut));
        }
    }
    return out;
}

std::optional<AdvertisementData> AdvertisementData::decode(const QByteArray& payload)
{
    AdvertisementData data;
    qsizetype i = 0;
    while (i < payload.size()) {
        const int length = static_cast<quint8>(payload[i]);
        // Anything after a zero length is ignored and not checked.
        if (length == 0) break; // the rest is padding
        // For example, "05 FF 00" claims five octets after the length but holds two, so the whole
        // payload is refused.
        if (i + 1 + length > payload.size()) return std::nullopt;
        const quint8 type = static_cast<quint8>(payload[i + 1]);
        const QByteArray body = payload.mid(i + 2, length - 1);
        int width = 0;
        switch (type) {
        case adtype::incomplete16:
        case adtype::complete16: width = 2; break;
        case adtype::incomplete32:
        case adtype::complete32: width = 4; break;
        case adtype::incomplete128:
        case adtype::complete128: width = 16; break;
        case adtype::shortenedName:
        case adtype::completeName: data.localName = QString::fromUtf8(body); break;
        case adtype::manufacturerSpecific: data.manufacturerData = body; break;
        // Flags and unknown types are skipped over.
        default: break;
        }
        if (width > 0) {
            // A UUID list whose size is not a multiple of its width refuses the whole payload.
            if (body.size() % width != 0) return std::nullopt;
            for (qsizetype k = 0; k < body.size(); k += width)
                data.serviceUUIDs.push_back(*BluetoothUUID::fromBytes(reversed(body.mid(k, width))));
        }
        i += 1 + length;
    }
    return data;
}

std::vector<QByteArray> AdvertisementData::manufacturerEntries(const QByteArray& payload)
{
    std::vector<QByteArray> entries;
    // Each step needs both the length and type octets. Unlike decode(), an overrun keeps the
    // entries found so far.
    for (qsizetype i = 0; i + 1 < payload.size();) {
        const int length = static_cast<quint8>(payload[i]);
        if (length == 0 || i + 1 + length > payload.size()) break;
        if (static_cast<quint8>(payload[i + 1]) == adtype::manufacturerSpecific)
            entries.push_back(payload.mid(i + 2, length - 1));
        i += 1 + length;
    }
    return entries;
}

} // namespace platform::bluetooth
