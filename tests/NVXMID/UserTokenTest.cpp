#include "NVXMID/UserToken.h"

#include <gtest/gtest.h>

using nvxmid::userTokenValue;

// Expected values made with the openssl command line: the e-mail with PKCS#7
// padding appended by hand, then
//   openssl enc -aes-256-ctr -nopad -K <hex of key> -iv <hex of vector> | base64 -w0
// (OpenSSL's 128-bit counter equals ours while the low 64 bits do not wrap.)
TEST(UserToken, EncryptsThePaddedEmailWithCtr)
{
    const QByteArray key("SandboxUserTokenKey-0123456789AB");
    const QByteArray vector("SandboxVector-16");
    struct Case {
        const char* email;
        const char* token;
    } cases[] = {
        {"", ""},
        {"kim@trbair.test", "mRXlpeiHGhDtoS5x3xz63w=="},                       // 15 bytes -> 16
        {"kimj@trbair.test", "mRXlj9yBChPlunIrzgr9qk3jdSUFjBmilNDE705dNnU="},   // 16 bytes -> 32
        {"kimjh@trbair.test", "mRXlj/S1DAPmsml3lBvrrSn8ajoakwa9i8/b8FFCKWo="},  // 17 bytes -> 32
    };
    for (const auto& c : cases)
        EXPECT_EQ(userTokenValue(QString::fromUtf8(c.email), key, vector), QString::fromLatin1(c.token)) << c.email;
}

TEST(UserToken, UnusableKeyGivesNoToken)
{
    EXPECT_EQ(userTokenValue("kim@trbair.test", QByteArray(16, 'k'), QByteArray(16, 'v')), QString());
    EXPECT_EQ(userTokenValue("kim@trbair.test", QByteArray(32, 'k'), QByteArray(8, 'v')), QString());
}
