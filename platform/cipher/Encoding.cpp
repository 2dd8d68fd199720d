/*
 * Converts bytes to and from hexadecimal and Base64 text. The encoders hand the work to
 * QByteArray, and their output is ASCII, so fromLatin1 loses nothing. fromHex reads the text two
 * characters at a time through hexValue. fromBase64Strict first checks the length, the alphabet
 * and where "=" sits, and only then passes the text to Qt's decoder in abort-on-error mode; a
 * failure in either step gives no value.
 */
#include "platform/cipher/Encoding.h"

namespace platform::cipher {
namespace {

// Gives 0-15 for a digit of either case and -1 for any other character, non-ASCII included, so one
// bad character rejects the whole text.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

bool isBase64Char(char16_t u)
{
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

} // namespace

QString toHex(const QByteArray& bytes, HexCase letterCase)
{
    QByteArray hex = bytes.toHex();
    if (letterCase == HexCase::Upper) hex = hex.toUpper();
    return QString::fromLatin1(hex);
}

std::optional<QByteArray> fromHex(QStringView text)
{
    if (text.size() % 2 != 0) return std::nullopt;
    QByteArray out(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = hexValue(text[2 * i]);
        const int lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "aF", hi is 10 and lo is 15, which gives the byte 0xAF.
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

QString toBase64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

std::optional<QByteArray> fromBase64Strict(QStringView text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == '=') {
            // Padding may only close the text, at most two characters of it.
            if (i < text.size() - 2) return std::nullopt;
            ++padding;
        } else if (padding > 0 || !isBase64Char(u)) {
            return std::nullopt;
        }
    }
    // toLatin1 is exact here because the loop let through only ASCII.
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

} // namespace platform::cipher
