/*
 * Checks the legacy advertising payload codec and the beacon layout carried in its manufacturer
 * data. Each test encodes an AdvertisementData, checks its octets or the positions of its fields,
 * then decodes the octets to see what comes back. The beacon test also packs a BeaconAdvertisement
 * into manufacturer data before encoding and unpacks it again after decoding.
 */
#include "platform/bluetooth/AdvertisementData.h"
#include "platform/bluetooth/BeaconAdvertisement.h"

#include <gtest/gtest.h>

using namespace platform::bluetooth;

TEST(AdvertisementData, EncodesFlagsUuidListLeastSignificantOctetFirstAndName)
{
    const AdvertisementData data{QStringLiteral("Mivo1"), {BluetoothUUID::parse(u"0C22384E-5A0C-2238-0020-240517134509")}};
    const QByteArray payload = data.encode();
    // flags | complete list of 128-bit UUIDs, octets reversed | complete local name
    EXPECT_EQ(payload.toHex(), QByteArray("020106"
                                          "1107" "09451317052420003822"
                                          "0c5a4e38220c"
                                          "06094d69766f31"));
    EXPECT_LE(payload.size(), AdvertisementData::maxLegacyLength);
    // When everything fits, decoding the encoded octets must give back an equal value, so the
    // codec loses nothing.
    EXPECT_EQ(AdvertisementData::decode(payload), data);
}

TEST(AdvertisementData, WhatDoesNotFitIsShortenedOrMarkedIncomplete)
{
    const BluetoothUUID a = BluetoothUUID::parse(u"564F4C4D-4552-414D-6F62-696C65303030");
    const BluetoothUUID b = BluetoothUUID::parse(u"564F4C4D-4552-414D-6F62-696C65303031");

    const AdvertisementData longName{QStringLiteral("A rather long reader name"), {a}};
    const QByteArray shortened = longName.encode();
    // Flags take octets 0 to 2 and one 128-bit list takes 3 to 20. The name structure's length
    // octet therefore sits at 21 and its type at 22, and the eight octets of "A rather" end the
    // payload at 31, the whole allowance.
    EXPECT_EQ(shortened.size(), AdvertisementData::maxLegacyLength);
    EXPECT_EQ(static_cast<quint8>(shortened[22]), adtype::shortenedName);
    EXPECT_EQ(AdvertisementData::decode(shortened)->localName, QStringLiteral("A rather"));

    const AdvertisementData twoLong{std::nullopt, {a, b}};
    const QByteArray incomplete = twoLong.encode();
    // With no name, the list structure starts at octet 3 and its type is at 4. One 128-bit UUID
    // takes 18 octets and two would take 34, so only the first is kept and the list is marked
    // incomplete.
    EXPECT_EQ(static_cast<quint8>(incomplete[4]), adtype::incomplete128);
    EXPECT_EQ(AdvertisementData::decode(incomplete)->serviceUUIDs, std::vector<BluetoothUUID>{a});

    const AdvertisementData withEmpty{QStringLiteral("x"), {BluetoothUUID()}};
    // A default-constructed UUID does not come back from the round trip.
    EXPECT_TRUE(AdvertisementData::decode(withEmpty.encode())->serviceUUIDs.empty());
}

TEST(AdvertisementData, DecodeRejectsStructuresThatOverrunTheData)
{
    // The list's length octet promises more octets than the two that follow.
    EXPECT_FALSE(AdvertisementData::decode(QByteArray::fromHex("020106" "1107" "0945")));
    EXPECT_FALSE(AdvertisementData::decode(QByteArray::fromHex("040301")));   // 16-bit list of 3 octets
    EXPECT_TRUE(AdvertisementData::decode(QByteArray::fromHex("0201060000"))); // zero padding ends the data
}

TEST(BeaconAdvertisement, TravelsAsManufacturerDataInTheBeaconLayout)
{
    const BeaconAdvertisement beacon{QUuid::fromString(QStringLiteral("B9407F30-F5F8-466E-AFF9-25556B57FE6D")), 1, 2, -59};
    AdvertisementData data;
    data.manufacturerData = beacon.toManufacturerData();
    const QByteArray payload = data.encode();
    // flags | manufacturer data: company 004C (octets reversed), type 02, length 15,
    // the proximity UUID, major and minor big-endian, measured power (-59 = C5)
    EXPECT_EQ(payload.toHex(), QByteArray("020106"
                                          "1aff" "4c000215" "b9407f30f5f8466eaff925556b57fe6d" "0001" "0002" "c5"));
    const auto decoded = AdvertisementData::decode(payload);
    ASSERT_TRUE(decoded && decoded->manufacturerData);
    EXPECT_EQ(BeaconAdvertisement::fromManufacturerData(*decoded->manufacturerData), beacon);

    // Other makers' data, or a beacon layout cut short, is no beacon.
    EXPECT_FALSE(BeaconAdvertisement::fromManufacturerData(QByteArray::fromHex("590002150000")));
    EXPECT_FALSE(BeaconAdvertisement::fromManufacturerData(beacon.toManufacturerData().chopped(1)));
    // Manufacturer data that does not fit is left out, not cut.
    data.manufacturerData = QByteArray(28, 'x');
    // The flags' three octets, plus a length octet, a type octet and 28 data octets, make 33. That
    // is past the 31 that a full payload holds, as the shortened-name case shows.
    EXPECT_FALSE(AdvertisementData::decode(data.encode())->manufacturerData);
}
