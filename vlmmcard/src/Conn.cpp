/*
 * Builds the card-issue server's operations and sends each one. Each public Conn method assembles
 * a request object; the ones that name a card by uid go through withUid, which adds the app
 * identifier read back from the library's suite. send() wraps that object in the header and
 * envelope from ConnRequest, resolves the endpoint from the "CardIssueHost" setting and blocks in
 * the shared ConnSession until the body returns. uidRequest derives the app identifier and stores
 * it, so later uid operations carry whatever it last stored. Any failure to send gives the caller
 * the empty buffer.
 */
#include "vlmmcard/Conn.h"

#include "ConnRequest.h"
#include "ConnSession.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonValue>

namespace vlmmcard {
namespace {

// A setting the bundle gives no text for reads as the empty text, so callers cannot tell an absent
// setting from an empty one.
QString infoText(const QString& key) { return platform::Bundle::main()->string(key).value_or(QString()); }

QString bundleIdentifier() { return infoText(QStringLiteral("CFBundleIdentifier")); }

// "MobileCard Token": missing counts as empty; a value of another type too,
// with one line (never the value).
QString token()
{
    const QVariant value = platform::Bundle::main()->object(QStringLiteral("MobileCard Token"));
    if (!value.isValid()) return {};
    if (value.typeId() != QMetaType::QString) {
        platform::log(QStringLiteral("Conn: \"MobileCard Token\" in Info.plist is not text; using the empty token"));
        return {};
    }
    return value.toString();
}

QJsonValue optionalText(const std::optional<QString>& text)
{
    // An absent value becomes JSON null rather than a missing member, so the request always
    // carries both device members.
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Sends the operation's envelope and waits for the answer.
QByteArray send(const QString& name, const QJsonObject& request)
{
    // The date is taken anew for each send. The version is empty when the bundle has no short
    // version text.
    const QJsonObject header =
        conn::makeHeader(name, infoText(QStringLiteral("CFBundleShortVersionString")), conn::requestDate());
    const QByteArray body = QJsonDocument(conn::makeEnvelope(header, request)).toJson(QJsonDocument::Indented);

    const auto url = conn::endpointUrl(infoText(QStringLiteral("CardIssueHost")), name);
    // An empty host, or one with a path, user info, query or fragment, means nothing goes out, and
    // the caller gets the same empty buffer as a failed exchange.
    if (!url) {
        platform::log(QStringLiteral("Conn: no usable \"CardIssueHost\" (a host name, optionally with :port) in "
                                     "Info.plist; %1 not sent")
                          .arg(name));
        return {};
    }
    // ConnSession::shared() needs the application object, so without one the session and its
    // thread are never created.
    if (!QCoreApplication::instance()) {
        platform::log(QStringLiteral("Conn: no application object; %1 not sent").arg(name));
        return {};
    }
    // The bundle identifier goes out as the User-Agent, and this call blocks until the exchange
    // ends or is given up.
    return conn::ConnSession::shared().post(*url, body, bundleIdentifier().toUtf8());
}

// A request object of the operations that identify the card by uid.
QJsonObject withUid(const QString& uid, QJsonObject members = {})
{
    // insert overwrites, so a "uid" or "appid" passed in `members` is replaced.
    members.insert(QStringLiteral("uid"), uid);
    members.insert(QStringLiteral("appid"), conn::storedAppId());
    return members;
}

// ConnError picks its row by the numeric value of its case, so these rows must stay in case order
// and cover every case.
constexpr const char* kConnComment = "Connection Error";
const MobileCardError::CaseInfo connRows[] = {
    {"error1", "error1", kConnComment},
    {"error2", "error2", kConnComment},
};

} // namespace

QByteArray Conn::uidRequest(const std::optional<QString>& deviceKey, const std::optional<QString>& deviceNo)
{
    QString why;
    // `why` is filled only when no key text can be chosen; when both device values are given, the
    // key text is none and `why` stays empty, so no line is logged.
    const auto keyText = conn::appIdKeyText(deviceKey, deviceNo, &why);
    if (!why.isEmpty()) platform::log(QStringLiteral("Conn: uidRequest without an app identifier: ") + why);
    const QString appId = conn::makeAppId(token(), bundleIdentifier(), keyText);
    // The identifier is stored before sending, even when it is empty, so a failed send still
    // replaces the identifier that later uid operations send.
    conn::storeAppId(appId);
    return send(QStringLiteral("uidRequest"), QJsonObject{
                                                  {QStringLiteral("device_key"), optionalText(deviceKey)},
                                                  {QStringLiteral("device_no"), optionalText(deviceNo)},
                                                  {QStringLiteral("appid"), appId},
                                                  {QStringLiteral("os_type"), 2},
                                              });
}

QByteArray Conn::cardList(const QString& uid) { return send(QStringLiteral("cardList"), withUid(uid)); }

QByteArray Conn::cardIssue(const QString& uid, const QString& mid, const QString& cu_code)
{
    return send(QStringLiteral("cardIssue"),
                withUid(uid, {{QStringLiteral("mid"), mid}, {QStringLiteral("cu_code"), cu_code}}));
}

QByteArray Conn::cardValidCheck(const QString& uid) { return send(QStringLiteral("cardValidCheck"), withUid(uid)); }

QByteArray Conn::smsNumRequest(const QString& uid) { return send(QStringLiteral("smsNumRequest"), withUid(uid)); }

QByteArray Conn::smsVerify(const QString& uid, const QString& smsNo)
{
    return send(QStringLiteral("smsVerify"), withUid(uid, {{QStringLiteral("sms_no"), smsNo}}));
}

QByteArray Conn::acceptTerms(const QString& uid)
{
    // Acceptance always sends "Y" for both terms and privacy; no call refuses them.
    return send(QStringLiteral("acceptTerms"),
                withUid(uid, {{QStringLiteral("terms_yn"), QStringLiteral("Y")},
                              {QStringLiteral("privacy_yn"), QStringLiteral("Y")}}));
}

ConnError::ConnError(Case errorCase)
    : MobileCardError("vlmmcard.ConnError", connRows[static_cast<int>(errorCase)], static_cast<int>(errorCase)),
      case_(errorCase)
{
}

} // namespace vlmmcard
