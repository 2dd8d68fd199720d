/*
 * Tests the hex and Base64 helpers. Hex reading accepts either letter case, and hex writing uses
 * the case asked for, lower by default. Strict Base64 decoding accepts only canonical padded text,
 * with no whitespace and no URL-safe letters. Decoders signal any refusal with an empty optional,
 * and the tests check for that.
 */
#include "platform/cipher/Encoding.h"

#include <gtest/gtest.h>

using namespace platform::cipher;

TEST(Hex, ReadsEitherCaseAndWritesTheCaseAsked)
{
    EXPECT_EQ(fromHex(u"0aFf"), QByteArray("\x0a\xff", 2));
    EXPECT_EQ(fromHex(u""), QByteArray());
    EXPECT_EQ(toHex(QByteArray("\x0c\xab", 2)), QStringLiteral("0cab"));
    EXPECT_EQ(toHex(QByteArray("\x0c\xab", 2), HexCase::Upper), QStringLiteral("0CAB"));
    // Odd length, a prefix, non-hex letters and a trailing space are each refused as a whole, with
    // nothing partly decoded.
    for (const char16_t* bad : {u"abc", u"0x12", u"zz", u"1 "}) EXPECT_FALSE(fromHex(bad).has_value()) << QString::fromUtf16(bad).toStdString();
}

TEST(Base64, StrictDecodingRefusesAnythingButTheCanonicalForm)
{
    // RFC 4648 section 10 vectors.
    struct {
        const char16_t* text;
        const char* bytes;
    } good[] = {{u"", ""}, {u"Zg==", "f"}, {u"Zm8=", "fo"}, {u"Zm9v", "foo"}, {u"Zm9vYg==", "foob"}, {u"Zm9vYmFy", "foobar"}};
    for (const auto& c : good) {
        auto decoded = fromBase64Strict(c.text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, QByteArray(c.bytes));
        // Encoding the bytes back must give the same text, so the canonical form is exactly what
        // the encoder writes.
        EXPECT_EQ(toBase64(QByteArray(c.bytes)), QString::fromUtf16(c.text));
    }
    // Missing or short padding, an embedded newline or space, leading space, URL-safe letters,
    // three padding characters, padding in the middle and a letter after padding are all refused.
    for (const char16_t* bad : {u"Zg", u"Zg=", u"Zm9v\nYmFy", u"Zm9v YmFy", u" Zm9v", u"Zm9v-_Fy", u"Z===", u"Zg==Zg==",
                                u"Zm=v"})
        EXPECT_FALSE(fromBase64Strict(bad).has_value()) << QString::fromUtf16(bad).toStdString();
}

TEST(Base64, EncodesLongInputOnOneLine)
{
    // 200 bytes encode to 268 characters, long enough that a line-wrapping encoder would break the
    // text, and the strict decoder would then refuse the newline.
    const QString text = toBase64(QByteArray(200, 'x'));
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    EXPECT_EQ(fromBase64Strict(text), QByteArray(200, 'x'));
}
