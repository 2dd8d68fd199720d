#include "platform/bluetooth/AdvertisementData.h"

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
    EXPECT_EQ(AdvertisementData::decode(payload), data);
}

TEST(AdvertisementData, WhatDoesNotFitIsShortenedOrMarkedIncomplete)
{
    const BluetoothUUID a = BluetoothUUID::parse(u"564F4C4D-4552-414D-6F62-696C65303030");
    const BluetoothUUID b = BluetoothUUID::parse(u"564F4C4D-4552-414D-6F62-696C65303031");

    const AdvertisementData longName{QStringLiteral("A rather long reader name"), {a}};
    const QByteArray shortened = longName.encode();
    EXPECT_EQ(shortened.size(), AdvertisementData::maxLegacyLength);
    EXPECT_EQ(static_cast<quint8>(shortened[22]), adtype::shortenedName);
    EXPECT_EQ(AdvertisementData::decode(shortened)->localName, QStringLiteral("A rather"));

    const AdvertisementData twoLong{std::nullopt, {a, b}};
    const QByteArray incomplete = twoLong.encode();
    EXPECT_EQ(static_cast<quint8>(incomplete[4]), adtype::incomplete128);
    EXPECT_EQ(AdvertisementData::decode(incomplete)->serviceUUIDs, std::vector<BluetoothUUID>{a});

    const AdvertisementData withEmpty{QStringLiteral("x"), {BluetoothUUID()}};
    EXPECT_TRUE(AdvertisementData::decode(withEmpty.encode())->serviceUUIDs.empty());
}

TEST(AdvertisementData, DecodeRejectsStructuresThatOverrunTheData)
{
    EXPECT_FALSE(AdvertisementData::decode(QByteArray::fromHex("020106" "1107" "0945")));
    EXPECT_FALSE(AdvertisementData::decode(QByteArray::fromHex("040301")));   // 16-bit list of 3 octets
    EXPECT_TRUE(AdvertisementData::decode(QByteArray::fromHex("0201060000"))); // zero padding ends the data
}
