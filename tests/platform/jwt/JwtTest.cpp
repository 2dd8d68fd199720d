/*
 * Tests token decoding and signature checking. decode splits a compact token into header, claims
 * and signature without any key, and reports a coded error when the text is not three Base64URL
 * parts holding JSON objects. PublicKey::fromJwk turns a published JSON key into a verifier key or
 * refuses it. verifySignature checks one decoded token against one key, and keySetFromJson keeps
 * only the usable keys of a set. The fixed tokens and key values were signed and exported once, so
 * the verification tests hold only while the token and key text stay byte for byte as they are.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/jwt/Jwt.h"
#include "platform/jwt/JwtVerifier.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace platform::jwt;

namespace {

// Made once with the openssl command line (OpenSSL 3.0):
//   openssl ecparam -name prime256v1 -genkey -noout -out ec.pem
//   printf '%s.%s' "$H" "$P" | openssl dgst -sha256 -sign ec.pem   (DER, then r||s via asn1parse)
//   openssl ec -in ec.pem -pubout -outform DER | tail -c 64          (x||y)
//   openssl genrsa -out rsa.pem 2048; ... | openssl dgst -sha256 -sign rsa.pem
//   openssl rsa -in rsa.pem -modulus -noout                         (n; e = 65537)
// with H the Base64URL of the header and P that of
//   {"sub":"00u1","email":"gildong.hong@nvxair.example","name":"Hong Gildong","exp":1716000000}
const char* const kEs256Jwt =
    "eyJhbGciOiJFUzI1NiIsImtpZCI6ImVjLTEiLCJ0eXAiOiJKV1QifQ."
    "eyJzdWIiOiIwMHUxIiwiZW1haWwiOiJnaWxkb25nLmhvbmdAbnZ4YWlyLmV4YW1wbGUiLCJuYW1lIjoiSG9uZyBHaWxkb25nIiwiZXhwIjoxNzE2MDAwMDAwfQ."
    "fqUKxYg7L-Apb8lieaLmFiLOQpOI22MOB22dmTUjakv-fCSO9PPG_QcH4CRS6XIVfk2pMbS3Q3ij400iDEUqGw";
// The EC public key's two coordinates in unpadded Base64URL, 43 characters each, that is 32 bytes
// as P-256 needs; they must stay paired with the key that signed kEs256Jwt.
const char* const kEcX = "tkq6_O47hULG6R7ofiZB6jHUEyqXWjwb-PvSYRJISGo";
const char* const kEcY = "nipuiQl9CRhmpVmac8f8R92d_DBpDQvYe6CB8uQOt7U";

// Its middle part is the same claims text as kEs256Jwt's, so the two tokens differ only in header
// and signature.
const char* const kRs256Jwt =
    "eyJhbGciOiJSUzI1NiIsImtpZCI6InJzYS0xIn0."
    "eyJzdWIiOiIwMHUxIiwiZW1haWwiOiJnaWxkb25nLmhvbmdAbnZ4YWlyLmV4YW1wbGUiLCJuYW1lIjoiSG9uZyBHaWxkb25nIiwiZXhwIjoxNzE2MDAwMDAwfQ."
    "WLDUoIDXTQBpZXyfL_0TfWih00NdpHZ5BE6YhSWUz96YtIpLFNCauuAO19zmbK6TY_tO4s1FvVnyAHRE_LaAL7I_JpvddFgaeIKwTslV0aJTtfTVz9DyIJIcy_"
    "8C4PGcC7pXnX04zPPJ23bMdccM6DpbLAgWD5S0a1BxFlCChlnzbx5dha0f6qb24BuwjEUA4X-B_m35-ULaemCadPx1At7catZGbX5Woaju_"
    "DdPcu3Gyim1YaT3VZWoSFPtVYpIX_lvaI8wb8BiSqmWKxhlSxinajE5zJivNofgA68iU8ry8gnLYlWli_rUkHxn2jNXEDvf5fIwkcGCcVy8ePQ6WQ";
// The RSA modulus in Base64URL; together with the exponent AQAB in rsaJwk it forms the only key
// that verifies kRs256Jwt.
const char* const kRsaN =
    "zzboBRCiu42tIiXUNqE1tVYhQrFmcFDkHUlBGntnNpzDP8UzTIZb_XzBPS6QUsHZ5SHUDJgtl5CvcFRS1SB0Qdvvk4KpofSPBWQtSrU04YuxIAQLubeF6w2g8d"
    "HlD-m1i4NK0VhcCkxi8PRfepMRtEi8PWhlyKb8pOgeffBMWnupadTcfU6wkegHd2ovGFKIJ5-xoWedNaCJFulNDLUJ9lIE4AC0d5wwXftDZevde1nLNPJ7roRY"
    "LFGTJY-W5qEFaJP3GlXWz6rvaUTJwgJkNzsZ8jkrRMLz8nWN2mN1vZ7Wujo-3SZMU9XNzf-Cwrv-K9cyow_pddtt_O_DunlfRw";

// The kid set here is what PublicKey::keyId reports and what the key-set test matches; use is sig,
// and the unusable-keys test shows that changing it to enc makes fromJwk refuse the key.
QJsonObject ecJwk()
{
    return {{"kty", "EC"}, {"crv", "P-256"}, {"kid", "ec-1"}, {"use", "sig"}, {"x", kEcX}, {"y", kEcY}};
}
// The e value AQAB is the Base64URL of 65537, the exponent the signing key was made with.
QJsonObject rsaJwk() { return {{"kty", "RSA"}, {"kid", "rsa-1"}, {"alg", "RS256"}, {"n", kRsaN}, {"e", "AQAB"}}; }

// Test texts are built with the library's own encoder, so they use the URL alphabet with no
// padding, as a real token does.
QString b64(const QByteArray& bytes) { return QString::fromLatin1(base64UrlEncode(bytes)); }

// The token's text with one of its three parts replaced.
QString withPart(const char* jwt, int index, const QString& part)
{
    // Splitting on every dot assumes the fixed token holds exactly three parts; index 0, 1 or 2
    // picks header, claims or signature.
    QStringList parts = QString::fromLatin1(jwt).split('.');
    parts[index] = part;
    return parts.join('.');
}

} // namespace

TEST(Jwt, DecodesHeaderAndClaimsWithoutAKey)
{
    auto result = decode(QString::fromLatin1(kEs256Jwt));
    ASSERT_TRUE(result.ok());
    const Jwt& jwt = result.value();
    EXPECT_EQ(jwt.algorithm(), "ES256");
    EXPECT_EQ(jwt.keyId(), "ec-1");
    const QVariantMap claims = jwt.claims();
    EXPECT_EQ(claims.value("email").toString(), "gildong.hong@nvxair.example");
    EXPECT_EQ(claims.value("name").toString(), "Hong Gildong");
    EXPECT_EQ(jwt.stringClaim("sub"), QStringLiteral("00u1"));
    // stringClaim yields nothing for a claim that is not a JSON string, so the numeric exp is not
    // turned into text.
    EXPECT_FALSE(jwt.stringClaim("exp").has_value());
    // dateClaim reads a number as seconds since the epoch in UTC, while a string claim such as
    // email yields nothing.
    EXPECT_EQ(jwt.dateClaim("exp"), QDateTime::fromSecsSinceEpoch(1716000000, QTimeZone::utc()));
    EXPECT_FALSE(jwt.dateClaim("email").has_value());
    // An ES256 signature is carried as the raw r and s, 32 bytes each, not as a DER sequence,
    // hence 64.
    EXPECT_EQ(jwt.signature().size(), 64);
    // The signing input is the first two parts joined by their dot, as ASCII bytes; this is what
    // the signature covers.
    EXPECT_EQ(jwt.signingInput(), QString::fromLatin1(kEs256Jwt).section('.', 0, 1).toLatin1());
}

TEST(Jwt, ClaimsKeepNonAsciiTextAndAnEmptySignature)
{
    // The trailing dot leaves an empty third part, which decodes to an empty signature rather than
    // an error; the claims are UTF-8 JSON, so Hangul text comes back unchanged.
    const QString text = b64(R"({"alg":"none"})") + "." + b64(R"({"name":"홍길동","n":3})") + ".";
    auto result = decode(text);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().claims().value("name").toString(), QStringLiteral("홍길동"));
    EXPECT_EQ(result.value().claims().value("n").toInt(), 3);
    EXPECT_TRUE(result.value().signature().isEmpty());
}

TEST(Jwt, TextThatIsNoJwtFailsWithItsReason)
{
    const QString header = b64(R"({"alg":"ES256"})");
    const QString body = b64(R"({"sub":"x"})");
    // The part count is checked first, and an empty header also counts as not three parts. Text
    // outside the URL alphabet, padding inside a part, a length leaving one character over (6
    // bits, no whole byte) or a leading space fails as InvalidBase64. Well-formed Base64 that is
    // not a JSON object, such as an array, fails as InvalidJson.
    struct Case {
        QString text;
        JwtError::Code code;
    } cases[] = {
        {"", JwtError::Code::NotThreeParts},
        {"abc", JwtError::Code::NotThreeParts},
        {header + "." + body, JwtError::Code::NotThreeParts},
        {header + "." + body + ".c.d", JwtError::Code::NotThreeParts},
        {"." + body + ".", JwtError::Code::NotThreeParts},
        {header + "." + body + ".+/", JwtError::Code::InvalidBase64}, // standard, not URL, alphabet
        {header + ".e30=x.", JwtError::Code::InvalidBase64},          // padding inside the text
        {header + "." + body + ".A", JwtError::Code::InvalidBase64},  // a lone sixth of a byte
        {header + "." + body + "ä.", JwtError::Code::InvalidBase64},
        {" " + header + "." + body + ".", JwtError::Code::InvalidBase64},
        {b64("not json") + "." + body + ".", JwtError::Code::InvalidJson},
        {header + "." + b64("[1,2]") + ".", JwtError::Code::InvalidJson},
    };
    for (const auto& c : cases) {
        auto result = decode(c.text);
        ASSERT_FALSE(result.ok()) << c.text.toStdString();
        EXPECT_EQ(result.error().code, c.code) << c.text.toStdString();
        // Each case's error also carries a description that is not empty, so it can be shown to
        // the user.
        EXPECT_FALSE(result.error().localizedDescription().isEmpty());
    }
}

TEST(Jwt, LocalizedDescriptionComesFromTheMainStringTable)
{
    QTemporaryDir dir;
    // The untranslated description is the key into the string table, so the table is written keyed
    // by whatever text decode produces for this input.
    const QString english = decode("abc").error().description;
    ASSERT_TRUE(platform::plist::writeFileAtomically(dir.filePath("Localizable.strings"),
                                                     QVariantMap{{english, QStringLiteral("JWT 형식이 아닙니다.")}}));
    // Pointing the main bundle at the temporary directory makes its Localizable.strings the table
    // that localizedDescription consults; this setting applies to the whole process.
    platform::Bundle::setMainResourcePath(dir.path());
    EXPECT_EQ(decode("abc").error().localizedDescription(), QStringLiteral("JWT 형식이 아닙니다."));
}

TEST(Jwt, Base64UrlAcceptsTextWithOrWithoutPadding)
{
    // Three characters carry 18 bits, enough for two bytes with 2 bits over, so the input decodes
    // the same with or without its padding.
    EXPECT_EQ(base64UrlDecode("YWI"), QByteArray("ab"));
    EXPECT_EQ(base64UrlDecode("YWI="), QByteArray("ab"));
    // In the URL alphabet '-' and '_' stand for 62 and 63, so "-_8" gives the bytes 0xfb 0xff; the
    // standard '+' and '/' are refused.
    EXPECT_EQ(base64UrlDecode("-_8"), QByteArray("\xfb\xff", 2));
    EXPECT_FALSE(base64UrlDecode("+/8").has_value());
    EXPECT_EQ(base64UrlEncode("\xfb\xff"), QByteArray("-_8"));
}

TEST(JwtVerifier, PublishedKeysVerifyTheirTokens)
{
    auto ec = PublicKey::fromJwk(ecJwk());
    auto rsa = PublicKey::fromJwk(rsaJwk());
    // fromJwk returns an empty optional for a key it cannot use, so both keys must be present
    // before they are dereferenced below.
    ASSERT_TRUE(ec && rsa);
    EXPECT_EQ(ec->algorithm(), "ES256");
    EXPECT_EQ(rsa->keyId(), "rsa-1");
    const Jwt es = decode(kEs256Jwt).value();
    const Jwt rs = decode(kRs256Jwt).value();
    EXPECT_TRUE(verifySignature(es, *ec));
    EXPECT_TRUE(verifySignature(rs, *rsa));
    // A key of the other type does not verify either token, even though both tokens decode.
    EXPECT_FALSE(verifySignature(es, *rsa));
    EXPECT_FALSE(verifySignature(rs, *ec));
}

TEST(JwtVerifier, AnyChangeToTheTokenBreaksTheSignature)
{
    auto ec = *PublicKey::fromJwk(ecJwk());
    auto rsa = *PublicKey::fromJwk(rsaJwk());
    // The claims change while the original signature stays; since the signature covers header and
    // claims together, it no longer matches.
    const QString otherBody = b64(R"({"sub":"00u1","email":"mallory@nvxair.example","exp":1716000000})");
    const QString esSig = QString::fromLatin1(kEs256Jwt).section('.', 2);
    // Flipping the lowest bit of byte 10 changes the r half of the signature but keeps it 64 bytes
    // long, so only its value is wrong; the cases after it cut the signature short or remove it.
    QByteArray flipped = *base64UrlDecode(esSig.toLatin1());
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    struct Case {
        QString text;
        const PublicKey& key;
    } cases[] = {
        {withPart(kEs256Jwt, 1, otherBody), ec},
        {withPart(kRs256Jwt, 1, otherBody), rsa},
        {withPart(kEs256Jwt, 2, b64(flipped)), ec},
        {withPart(kEs256Jwt, 2, b64(flipped.left(63))), ec},
        {withPart(kEs256Jwt, 2, ""), ec},
        // The header names another algorithm than the key's, or none at all.
        {withPart(kEs256Jwt, 0, b64(R"({"alg":"RS256","kid":"ec-1"})")), ec},
        {withPart(kEs256Jwt, 0, b64(R"({"alg":"none"})")), ec},
    };
    // Every altered token must still decode, so each failure comes from verification and not from
    // parsing.
    for (const auto& c : cases) {
        auto decoded = decode(c.text);
        ASSERT_TRUE(decoded.ok()) << c.text.toStdString();
        EXPECT_FALSE(verifySignature(decoded.value(), c.key)) << c.text.toStdString();
    }
}

TEST(JwtVerifier, UnusableKeysAreRefusedAndSkippedInAKeySet)
{
    // Takes the JWK by value, so each call changes a fresh copy of the base key.
    auto with = [](QJsonObject jwk, const char* name, const QJsonValue& value) {
        jwk[name] = value;
        return jwk;
    };
    QJsonObject noY = ecJwk();
    noY.remove("y");
    // Each entry breaks one rule: a key for encryption, a curve other than P-256, a point off the
    // curve, an alg that differs from the key type, a missing coordinate, an RSA modulus of only
    // 1024 bits, and an unknown key type.
    const QJsonObject unusable[] = {
        with(ecJwk(), "use", "enc"),
        with(ecJwk(), "crv", "P-384"),
        with(ecJwk(), "x", kEcY), // (y, y) is not on the curve
        with(ecJwk(), "alg", "RS256"),
        noY,
        with(rsaJwk(), "n", b64(QByteArray(128, '\x7f'))), // 1024 bits
        with(rsaJwk(), "kty", "oct"),
    };
    // The set holds every refused key, then the one good key, then an entry that is not an object,
    // so keySetFromJson must skip both kinds of bad entry and keep only ec-1.
    QJsonArray keys;
    for (const auto& jwk : unusable) {
        EXPECT_FALSE(PublicKey::fromJwk(jwk).has_value()) << QJsonDocument(jwk).toJson().toStdString();
        keys.append(jwk);
    }
    keys.append(ecJwk());
    keys.append("not an object");
    const auto set = keySetFromJson({{"keys", keys}});
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].keyId(), "ec-1");
}
