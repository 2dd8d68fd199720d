#pragma once
// The "User-Token" header of the user-info request: the e-mail, PKCS#7-padded,
// encrypted with AES-256 in CTR mode under the deployment's key and initial
// counter block, as standard Base64. Pure; any thread.
#include <QByteArray>
#include <QString>

namespace nvxmid {

// The empty text for an empty e-mail; otherwise the Base64 ciphertext, whose
// length before encoding is the padded length. An unusable key or vector
// (not 32 and 16 bytes) also gives the empty text.
QString userTokenValue(const QString& email, const QByteArray& key, const QByteArray& vector);

// The same with the key and vector of the bundle's settings "UserTokenKey"
// and "UserTokenVector".
QString userTokenValue(const QString& email);

} // namespace nvxmid
