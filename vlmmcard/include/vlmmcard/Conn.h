#pragma once
// The client of the card-issue server, for host apps that enrol a device and
// issue its card. Seven class-level operations, one per server endpoint; each
// posts one JSON envelope over HTTPS to "https://<CardIssueHost>/vlmms/sdk/<name>",
// blocks its caller until the exchange has ended and returns the answer's
// body as raw bytes, whatever its HTTP status. The library never reads the
// answers. The empty buffer comes back when there is no whole answer:
//  - no connection, a refused certificate (one the trusted CAs did not
//    issue, or one that does not name the host as curl's check has it: the
//    common name counts only when the certificate lists no DNS name, and a
//    wildcard only for a whole label), or 60 s without progress;
//  - an answer whose body grows over 4 MiB (4,194,304 bytes), or one the
//    server compressed: bodies are asked for uncompressed ("Accept-Encoding:
//    identity"), so a compressed one is refused as soon as its headers arrive;
//  - the connection closing before an answer: the envelope is sent at most
//    once per call, never again by the transport, since each changes
//    something on the server;
//  - statuses that Qt reports as transfer failures rather than answers: 407
//    (taken for a proxy's) and a 301 without a Location; and the redirects
//    the client does not follow: one to another scheme, host or port
//    (redirects are followed within the same one only, so the app identifier
//    stays with the server) and a 307 or 308, over HTTP/1.1 or HTTP/2 (it
//    would send the envelope again);
//  - no application object (QCoreApplication or one of its kind), or the
//    session already stopped with it: nothing is sent.
// One console line says why when the client's own checks ended the exchange
// (the size limit, a compressed answer, a certificate that names another
// host, a redirect, a connection closed before the answer) or sent nothing.
//
// Any thread may call, the main thread included: the exchange runs on the
// library's own session thread, so a blocked caller never starves it, and
// calls from several threads run side by side.
//
// Settings, read from the host app's Info.plist at each call:
//  - "CardIssueHost": the server's host, optionally with ":port" (the scheme
//    is always https). Missing or unusable: nothing is sent (one console line).
//  - "MobileCard Token": the text that, with the bundle identifier, makes the
//    app identifier of uidRequest().
//  - "CFBundleIdentifier" (also the "User-Agent") and "CFBundleShortVersionString".
// The app identifier made by uidRequest() is kept under "enc" in the suite
// "volmera.mcardsdk.repo"; the other six operations send it.
#include "vlmmcard/Errors.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vlmmcard {

class Conn {
public:
    Conn() = default;

    // Enrols the device. The app identifier is encrypted under the device
    // number when the device key is absent or empty, else under the device
    // key; with both given, or neither usable, or the chosen text longer than
    // 16 characters, the identifier is the empty text. It is stored before
    // the request goes out. "device_key" and "device_no" carry the arguments
    // as given (null when absent).
    static QByteArray uidRequest(const std::optional<QString>& deviceKey, const std::optional<QString>& deviceNo);
    static QByteArray cardList(const QString& uid);
    static QByteArray cardIssue(const QString& uid, const QString& mid, const QString& cu_code);
    static QByteArray cardValidCheck(const QString& uid);
    static QByteArray smsNumRequest(const QString& uid);
    static QByteArray smsVerify(const QString& uid, const QString& smsNo);
    // Accepts the terms and the privacy notice ("Y" for both).
    static QByteArray acceptTerms(const QString& uid);
};

// The client's error kind. No operation raises it; it exists for host apps
// that report connection failures in the library's terms. Its message is the
// host app's translation of "error1" or "error2", else that key.
class ConnError final : public MobileCardError {
public:
    enum class Case { error1, error2 };

    explicit ConnError(Case errorCase);
    Case errorCase() const noexcept { return case_; }

    friend bool operator==(const ConnError& a, const ConnError& b) noexcept { return a.case_ == b.case_; }
    friend bool operator==(const ConnError& a, Case b) noexcept { return a.case_ == b; }
    friend size_t qHash(const ConnError& e, size_t seed = 0) noexcept { return ::qHash(e.code(), seed); }

private:
    Case case_;
};

} // namespace vlmmcard

template <>
struct std::hash<vlmmcard::ConnError> {
    size_t operator()(const vlmmcard::ConnError& e) const noexcept { return std::hash<int>{}(e.code()); }
};
