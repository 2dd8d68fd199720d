#pragma once
// The door reader's own card cryptography, written against OpenSSL directly
// so that a fault in the card library's crypto cannot hide behind shared
// code. Stateless; any thread.
#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace sandbox::reader {

// One AES block (16 bytes) under a 16-, 24- or 32-byte key, no chaining, no
// padding. No value when the key or the block has another length.
std::optional<QByteArray> aesEncryptBlock(const QByteArray& key, const QByteArray& block);
std::optional<QByteArray> aesDecryptBlock(const QByteArray& key, const QByteArray& block);

// The card's key: the master key's encryption of the 8 card-number bytes u
// followed by mirror(u[7-k]) AND mask for k = 0..7 (mirror: bit i to 7-i).
std::optional<QByteArray> cardKey(const QByteArray& masterKey, quint8 mask, const QByteArray& cardNumber);

// The key that opens block 2 for the 8 time bytes: with the time block
// T = time, then mirror(time[7-k]) for k = 0..7, it is E(E(cardKey, T), T).
std::optional<QByteArray> blockTwoKey(const QByteArray& cardKey, const QByteArray& time);

} // namespace sandbox::reader
