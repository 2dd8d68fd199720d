#pragma once
// Hexadecimal and Base64 conversions used by the card cryptography.
#include <QByteArray>
#include <QString>
#include <optional>

namespace platform::cipher {

enum class HexCase { Lower, Upper };

// Bytes as hexadecimal text, two digits per byte.
QString toHex(const QByteArray& bytes, HexCase letterCase = HexCase::Lower);

// Hexadecimal text (either letter case) to bytes. Text of odd length or with a
// character that is not a hexadecimal digit gives no value; "" gives empty bytes.
std::optional<QByteArray> fromHex(QStringView text);

// Standard Base64 (RFC 4648 alphabet, "=" padding), one line.
QString toBase64(const QByteArray& bytes);

// Strict standard Base64: the length must be a multiple of 4 with proper "="
// padding, and any other character (whitespace and line breaks included)
// makes the whole text undecodable.
std::optional<QByteArray> fromBase64Strict(QStringView text);

} // namespace platform::cipher
