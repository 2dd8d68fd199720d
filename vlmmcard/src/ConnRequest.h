#pragma once
// The pieces of the card-issue client's requests that need no network: the
// app identifier and its key text, the request date, the header and the
// envelope, the server address, and the stored app identifier. Pure
// functions apart from the last two (settings and the library's suite).
// Safe on any thread.
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace vlmmcard::conn {

// The text the app identifier is encrypted under, before padding: the device
// number when the device key is absent or empty, else the device key; none
// when both are given (not empty), when neither is usable (no device number
// and no device key), or when the chosen text is longer than 16 characters.
// `why`, when given, receives a reason for the last two (empty otherwise).
std::optional<QString> appIdKeyText(const std::optional<QString>& deviceKey, const std::optional<QString>& deviceNo,
                                    QString* why = nullptr);

// `keyText` extended on the right with "0" to 16 characters (code points).
QString padKeyText(const QString& keyText);

// The app identifier: Base64 of the AES-CBC encryption of "<token>|<bundle
// identifier>" under the padded key text; the empty text without a key text
// or when the padded text is no AES key.
QString makeAppId(const QString& token, const QString& bundleIdentifier, const std::optional<QString>& keyText);

// `localInstant` in the pattern "yyyy-MM-dd HH:mm:ss" of the Korean locale,
// normalised by normalizeRequestDate().
QString requestDate(const QDateTime& localInstant);
// The request date of the current moment of the scheduler's clock, in the
// device's time zone.
QString requestDate();

// Rewrites a date text that carries a 12-hour marker ("오전" morning, "오후"
// afternoon) into the 24-hour form "yyyy-MM-dd HH:mm:ss"; a text without a
// marker is returned unchanged, one that does not split into a date and a
// three-part time gives the empty text. The morning hour "12" becomes "00".
QString normalizeRequestDate(const QString& formatted);

// The envelope's "header": the operation's name, the host version, "Mobile",
// the request date and an empty response date.
QJsonObject makeHeader(const QString& name, const QString& version, const QString& requestDate);
// The envelope: {"header": header, "body": {"request": request, "response": null}}.
QJsonObject makeEnvelope(const QJsonObject& header, const QJsonObject& request);

// "https://<host>/vlmms/sdk/<name>"; none when `host` is empty or more than
// a host with an optional port.
std::optional<QUrl> endpointUrl(const QString& host, const QString& name);

// The app identifier under "enc" in the library's suite: text as stored,
// else the empty text (no suite, no value, or not text).
QString storedAppId();
// Writes it there (nothing when the suite is not available).
void storeAppId(const QString& appId);

} // namespace vlmmcard::conn
