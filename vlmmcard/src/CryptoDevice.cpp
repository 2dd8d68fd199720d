#include "CryptoDevice.h"

#include "platform/cipher/Aes.h"
#include "platform/cipher/Encoding.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

#include <QStringDecoder>

#include <atomic>
#include <optional>

namespace vlmmcard {
namespace {

namespace cipher = platform::cipher;

const QString kWrapKeySetting = QStringLiteral("CardKeyWrapKey");
const QString kMaskSetting = QStringLiteral("CardDiversificationMask");

void logCipherFailure(const cipher::CipherError& error)
{
    platform::log(QStringLiteral("CryptoDevice: %1").arg(error.description));
}

// The diversification mask of the deployment, or none when the setting is
// unusable (said on the console the first time only: every card derivation
// of the process would repeat it).
std::optional<quint8> diversificationMask(const platform::Bundle& settings)
{
    const std::optional<qint64> mask = settings.integer(kMaskSetting);
    if (mask && *mask >= 0 && *mask <= 0xFF) return static_cast<quint8>(*mask);
    static std::atomic_bool reported{false};
    if (!reported.exchange(true))
        platform::log(QStringLiteral("CryptoDevice: Info.plist has no %1 (an integer 0-255); "
                                     "no card key can be derived")
                          .arg(kMaskSetting));
    return std::nullopt;
}

// Strict UTF-8: malformed, overlong, surrogate and truncated sequences all
// count as invalid; a leading byte-order mark stays part of the text.
std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

QString CryptoDevice::uidToHex(const QString& uid)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const qsizetype pairs = uid.size() / 2;
    QString hex;
    hex.reserve(pairs * 2);
    for (qsizetype i = 0; i < pairs; ++i) {
        const char16_t high = uid[2 * i].unicode();
        const char16_t low = uid[2 * i + 1].unicode();
        if (high < u'0' || high > u'9' || low < u'0' || low > u'9') return {};
        const int value = (high - u'0') * 10 + (low - u'0');
        hex += QLatin1Char(kDigits[value >> 4]);
        hex += QLatin1Char(kDigits[value & 0x0F]);
    }
    return hex;
}

QString CryptoDevice::unwrapKey(const QString& wrappedKey, const platform::Bundle& settings)
{
    const std::optional<QString> wrapKey = settings.string(kWrapKeySetting);
    if (!wrapKey) {
        platform::log(QStringLiteral("CryptoDevice: Info.plist has no %1 text; the card key cannot be unwrapped")
                          .arg(kWrapKeySetting));
        return {};
    }
    // Text that is not strict Base64 counts as no bytes, which decrypt to no
    // bytes: an empty result without a message.
    const QByteArray wrapped = cipher::fromBase64Strict(wrappedKey).value_or(QByteArray());
    const cipher::CipherResult plain =
        cipher::aesCbcDecrypt(wrapped, wrapKey->toUtf8(), cipher::zeroVector(), cipher::Padding::Pkcs7);
    if (!plain) {
        logCipherFailure(plain.error());
        return {};
    }
    return decodeUtf8(plain.value()).value_or(QString());
}

QString CryptoDevice::deriveMkey(const QString& uidHex, const QString& masterKey, const platform::Bundle& settings)
{
    const std::optional<QByteArray> u = cipher::fromHex(uidHex);
    if (!u || u->size() != 8) {
        platform::log(QStringLiteral("CryptoDevice: the card number is not 16 hexadecimal digits; no card key derived"));
        return {};
    }
    const std::optional<quint8> mask = diversificationMask(settings);
    if (!mask) return {};

    QByteArray block = *u;
    for (int k = 0; k < 8; ++k)
        block.append(static_cast<char>(bitReverse(static_cast<quint8>(u->at(7 - k))) & *mask));

    // A master key that is not well-formed hexadecimal reads as no bytes, which
    // the block encryption refuses like any other unusable key length.
    const QByteArray key = cipher::fromHex(masterKey).value_or(QByteArray());
    const QByteArray encrypted = encryptBlock(block, key);
    if (encrypted.isEmpty()) return {};
    return cipher::toHex(encrypted, cipher::HexCase::Lower);
}

QByteArray CryptoDevice::encryptBlock(const QByteArray& data, const QByteArray& key)
{
    const cipher::CipherResult result = cipher::aesCbcEncrypt(data, key, cipher::zeroVector(), cipher::Padding::None);
    if (!result) {
        logCipherFailure(result.error());
        return {};
    }
    return result.value();
}

QString CryptoDevice::timestamp()
{
    // Gregorian, ASCII digits, 24-hour, whatever the user's locale.
    const platform::dispatch::LocalTime t = platform::dispatch::Scheduler::current().localTime();
    return QString::asprintf("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

quint8 CryptoDevice::bitReverse(quint8 byte)
{
    quint8 reversed = 0;
    for (int i = 0; i < 8; ++i)
        if (byte & (1u << i)) reversed |= static_cast<quint8>(0x80u >> i);
    return reversed;
}

QString CryptoDevice::encryptToBase64(const QString& plaintext, const QString& key)
{
    const QByteArray keyBytes = key.toUtf8();
    if (!cipher::isValidAesKeyLength(keyBytes.size())) return {};
    const cipher::CipherResult result =
        cipher::aesCbcEncrypt(plaintext.toUtf8(), keyBytes, cipher::zeroVector(), cipher::Padding::Pkcs7);
    if (!result) {
        logCipherFailure(result.error());
        return {};
    }
    return cipher::toBase64(result.value());
}

CTutil& CTutil::shared()
{
    static CTutil instance;
    return instance;
}

} // namespace vlmmcard
