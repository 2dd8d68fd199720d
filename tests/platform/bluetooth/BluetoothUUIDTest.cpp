/*
 * Checks how BluetoothUUID reads and writes its text and byte forms. Text is accepted as 4, 8 or
 * 36 hex digits, with dashes in the 8-4-4-4-12 places for the long form, and always comes back in
 * upper case. Bytes are accepted only as 2, 4 or 16 of them, in text order. A default-constructed
 * value is kept apart from one built from bytes, and short forms compare and hash equal to their
 * place on the Bluetooth base UUID.
 */
#include "platform/bluetooth/BluetoothUUID.h"

#include <gtest/gtest.h>

using platform::bluetooth::BluetoothUUID;

TEST(BluetoothUUID, TextFormsAreReadAndWrittenInUpperCase)
{
    // One row per input: the text to parse and the upper-case text it must print back.
    struct Case {
        const char* text;
        const char* expected; // empty: not a UUID
    };
    // The rejected rows each break one rule: dashes absent, one digit short, a non-hex digit, a
    // wrong separator, two digits, or no text at all.
    const Case cases[] = {
        {"564f4c4d-4552-414d-6f62-696c65303030", "564F4C4D-4552-414D-6F62-696C65303030"},
        {"0C22384E-5A0C-2238-0020-240517134509", "0C22384E-5A0C-2238-0020-240517134509"},
        {"180d", "180D"},
        {"0000180D", "0000180D"},
        {"564f4c4d4552414d6f62696c65303030", ""},     // no dashes
        {"564f4c4d-4552-414d-6f62-696c6530303", ""},  // one digit short
        {"564f4c4d-4552-414d-6f62-696c6530303g", ""}, // not hexadecimal
        {"564f4c4d+4552-414d-6f62-696c65303030", ""}, // dash misplaced
        {"18", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto uuid = BluetoothUUID::fromString(QString::fromLatin1(c.text));
        // An empty expected text marks a row that must not parse, tested by its first character.
        if (*c.expected == '\0') {
            EXPECT_FALSE(uuid.has_value());
        } else {
            ASSERT_TRUE(uuid.has_value());
            EXPECT_EQ(uuid->toString(), QString::fromLatin1(c.expected));
        }
    }
}

TEST(BluetoothUUID, BytesAreInTextOrderAndOnlyTwoFourOrSixteenMakeAUuid)
{
    const QByteArray block = QByteArray::fromHex("0C22384E5A0C22380020240517134509");
    auto uuid = BluetoothUUID::fromBytes(block);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->toString(), QStringLiteral("0C22384E-5A0C-2238-0020-240517134509"));
    EXPECT_EQ(uuid->data(), block);
    // Only the byte count decides: the lengths on either side of 2, 4 and 16 are all refused
    // whatever the bytes hold.
    for (int size : {0, 1, 3, 8, 15, 17}) EXPECT_FALSE(BluetoothUUID::fromBytes(QByteArray(size, 'x'))) << size;
    // Two bytes give the four-digit short form, so a short UUID prints short rather than expanded
    // to 36 characters.
    EXPECT_EQ(BluetoothUUID::fromBytes(QByteArray::fromHex("180D"))->toString(), QStringLiteral("180D"));
}

TEST(BluetoothUUID, EmptyValueReadsAsZeroesButEqualsOnlyItself)
{
    const BluetoothUUID empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.data().isEmpty());
    EXPECT_EQ(empty.toString(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(empty, BluetoothUUID());
    // Sixteen zero bytes print the same text as the empty value yet compare unequal, so emptiness
    // is tracked apart from the bytes.
    EXPECT_NE(empty, *BluetoothUUID::fromBytes(QByteArray(16, '\0')));
}

TEST(BluetoothUUID, ShortFormsEqualTheirPlaceOnTheBaseUuid)
{
    EXPECT_EQ(BluetoothUUID::parse(u"180D"), BluetoothUUID::parse(u"0000180d-0000-1000-8000-00805f9b34fb"));
    EXPECT_EQ(BluetoothUUID::parse(u"0000180D"), BluetoothUUID::parse(u"180D"));
    EXPECT_NE(BluetoothUUID::parse(u"180D"), BluetoothUUID::parse(u"180E"));
    // Equal values must hash alike, so the short form and its full base-UUID form give one qHash.
    EXPECT_EQ(qHash(BluetoothUUID::parse(u"180D")), qHash(BluetoothUUID::parse(u"0000180D-0000-1000-8000-00805F9B34FB")));
}
