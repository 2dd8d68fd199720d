/*
 * Computes the request parts that need no network. The app identifier comes from three steps in
 * order: appIdKeyText picks the device text, padKeyText extends it to sixteen code points, and
 * makeAppId encrypts "token|bundle identifier" under it through CryptoDevice. The request date is
 * formatted in a fixed Korean locale and then passed through normalizeRequestDate, which rewrites
 * any 12-hour marker form into the 24-hour one. storedAppId and storeAppId share one suite name
 * and one key.
 */
#include "ConnRequest.h"

#include "CryptoDevice.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/UserDefaults.h"

#include <QJsonValue>
#include <QLocale>

namespace vlmmcard::conn {
namespace {

// This is a length in code points. For ASCII text, padding gives 16 UTF-8 bytes, an AES-128 key;
// for example, "abc" becomes "abc0000000000000". Non-ASCII characters add bytes, and
// encryptToBase64 then gives the empty text unless the byte count is another valid AES key length.
constexpr qsizetype kKeyLength = 16;

const QString& suiteName()
{
    // storedAppId and storeAppId both use this name and key, so renaming either one loses
    // identifiers that were stored before.
    static const QString name = QStringLiteral("volmera.mcardsdk.repo");
    return name;
}

const QString& appIdKey()
{
    static const QString key = QStringLiteral("enc");
    return key;
}

bool given(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// Characters as a reader counts them: one per code point, not per UTF-16 unit.
qsizetype characterCount(const QString& text) { return text.toUcs4().size(); }

} // namespace

std::optional<QString> appIdKeyText(const std::optional<QString>& deviceKey, const std::optional<QString>& deviceNo,
                                    QString* why)
{
    if (why) why->clear();
    std::optional<QString> chosen;
    if (!given(deviceKey)) {
        // Only absence counts here, so a device number that is present but empty is still chosen.
        if (!deviceNo) {
            if (why) *why = QStringLiteral("no device number and no device key");
            return std::nullopt;
        }
        chosen = deviceNo;
    } else if (!given(deviceNo)) {
        chosen = deviceKey;
    } else {
        return std::nullopt; // both given: the identifier is left empty on purpose
    }
    // "ab😀" counts 3 here, although its QString size is 4.
    if (characterCount(*chosen) > kKeyLength) {
        if (why) *why = QStringLiteral("the device key or number is longer than 16 characters");
        return std::nullopt;
    }
    return chosen;
}

QString padKeyText(const QString& keyText)
{
    // "12345" is missing 11, giving "12345" followed by eleven "0". A text of 16 or more is
    // returned unchanged.
    const qsizetype missing = kKeyLength - characterCount(keyText);
    return missing > 0 ? keyText + QString(missing, QLatin1Char('0')) : keyText;
}

QString makeAppId(const QString& token, const QString& bundleIdentifier, const std::optional<QString>& keyText)
{
    if (!keyText) return {};
    return CryptoDevice::encryptToBase64(token + QLatin1Char('|') + bundleIdentifier, padKeyText(*keyText));
}

QString requestDate(const QDateTime& localInstant)
{
    // The fixed locale makes the text independent of the user's settings. Any 12-hour marker in
    // the result is handled by normalizeRequestDate.
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    return normalizeRequestDate(korean.toString(localInstant, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString requestDate() { return requestDate(platform::dispatch::Scheduler::current().localNow()); }

QString normalizeRequestDate(const QString& formatted)
{
    static const QString morningMarker = QStringLiteral("오전");
    static const QString afternoonMarker = QStringLiteral("오후");
    bool morning = false;
    // The morning marker is checked first. A text without either marker is returned as it is.
    if (formatted.contains(morningMarker))
        morning = true;
    else if (!formatted.contains(afternoonMarker))
        return formatted;

    QString text = formatted;
    // Replacing the marker with a space lets a single split separate the date from the time:
    // "<date> <marker> 3:07:09" gives the pieces "<date>" and "3:07:09".
    text.replace(morning ? morningMarker : afternoonMarker, QStringLiteral(" "));
    const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // SkipEmptyParts drops the extra spaces the replacement leaves, so exactly a date and a time
    // must remain.
    if (pieces.size() != 2) return {};
    const QStringList time = pieces[1].split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (time.size() != 3) return {};

    QString hour = time[0];
    if (morning) {
        // A one-digit morning hour gets a leading zero: "9" becomes "09".
        if (hour.size() != 2)
            hour.prepend(QLatin1Char('0'));
        else if (hour == u"12")
            hour = QStringLiteral("00"); // the hour after midnight, in the 24-hour form
    } else {
        bool ok = false;
        int value = hour.toInt(&ok);
        if (!ok) value = 0;
        // Afternoon hours 0 to 11 gain 12: "3" becomes "15", while "12" stays "12". An hour that
        // is not a number reads as 0 and becomes "12".
        if (value <= 11) hour = QString::number(value + 12);
    }
    // Minutes and seconds pass through unchanged.
    return pieces[0] + QLatin1Char(' ') + hour + QLatin1Char(':') + time[1] + QLatin1Char(':') + time[2];
}

QJsonObject makeHeader(const QString& name, const QString& version, const QString& requestDate)
{
    // The response date is sent as the empty text; it is not null.
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("version"), version},
        {QStringLiteral("from"), QStringLiteral("Mobile")},
        {QStringLiteral("request_date"), requestDate},
        {QStringLiteral("response_date"), QString()},
    };
}

QJsonObject makeEnvelope(const QJsonObject& header, const QJsonObject& request)
{
    return QJsonObject{
        {QStringLiteral("header"), header},
        {QStringLiteral("body"),
         QJsonObject{{QStringLiteral("request"), request}, {QStringLiteral("response"), QJsonValue::Null}}},
    };
}

std::optional<QUrl> endpointUrl(const QString& host, const QString& name)
{
    if (host.isEmpty()) return std::nullopt;
    // The trailing "/" makes any path in `host` visible to the check below: "h:8443" gives the
    // path "/" and is accepted, while "h/x" gives "/x/" and is refused.
    const QUrl base(QStringLiteral("https://") + host + QLatin1Char('/'), QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty() || !base.userInfo().isEmpty() || base.path() != u"/"
        || base.hasQuery() || base.hasFragment())
        return std::nullopt;
    QUrl url = base;
    url.setPath(QStringLiteral("/vlmms/sdk/") + name);
    return url;
}

QString storedAppId()
{
    const auto suite = platform::UserDefaults::suite(suiteName());
    if (!suite) return {};
    const QVariant value = suite->object(appIdKey());
    // A stored value that is not text reads as the empty text.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void storeAppId(const QString& appId)
{
    // Without a suite, nothing is stored and nothing is reported.
    if (const auto suite = platform::UserDefaults::suite(suiteName())) suite->set(appIdKey(), appId);
}

} // namespace vlmmcard::conn
