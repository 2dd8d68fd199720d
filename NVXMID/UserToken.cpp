/*
 * Builds the User-Token header value; the one-argument overload fetches key and vector from the
 * main bundle and defers to the three-argument one.
 */
#include "NVXMID/UserToken.h"

#include "platform/cipher/Aes.h"
#include "platform/cipher/Encoding.h"
#include "platform/foundation/Bundle.h"

namespace nvxmid {

QString userTokenValue(const QString& email, const QByteArray& key, const QByteArray& vector)
{
    if (email.isEmpty()) return {};
    if (key.size() != 32) return {};
    const auto cipher = platform::cipher::aesCtr(platform::cipher::pkcs7Pad(email.toUtf8()), key, vector);
    return cipher.ok() ? platform::cipher::toBase64(cipher.value()) : QString();
}

QString userTokenValue(const QString& email)
{
    const auto bundle = platform::Bundle::main();
    // A missing key setting becomes an empty key, which fails the 32-byte check and yields the
    // empty token.
    return userTokenValue(email, bundle->string(QStringLiteral("UserTokenKey")).value_or(QString()).toUtf8(),
                          bundle->string(QStringLiteral("UserTokenVector")).value_or(QString()).toUtf8());
}

} // namespace nvxmid
