#pragma once
// The sandbox's stand-in for the card firm's card-issue server: seven POST
// endpoints under "/vlmms/sdk/" on a LoopbackServer (TLS on a loopback port
// chosen at run time, every request recorded). It runs on a thread of its
// own, so a client that blocks while it waits -- on the main thread too --
// is still answered; its public members may be called from any thread but
// its own.
//
// Every request must be an envelope as the card library sends it (JSON
// object, "header" with name, version, from "Mobile", request_date and an
// empty response_date; "body" with the operation's "request" and a null
// "response"), with "Content-Type: application/json" and a "User-Agent".
// The app identifier ("appid") is opened with the server's own AES code and
// its own copy of the key rule: it must read "<token>|<bundle identifier>"
// for the token and one of the bundle identifiers of the server's settings,
// the identifier also being the User-Agent. The server keeps what a real one
// would: a uid per device, the app identifiers registered to each uid, the
// SMS code last sent, whether it was verified and the terms accepted, and
// the cards issued. Answers are JSON objects with "result" ("0000" on
// success, else the status) and "message"; bad requests get 4xx with such a
// body.
//
//   sandbox::CardIssueServer server;
//   server.start();
//   QString host = server.host();          // the app's "CardIssueHost"
//   server.smsCode(uid);                   // the code the "SMS" carried
//   server.setHolding(true);               // requests now go unanswered...
//   server.releaseHeld();                  // ...until released
#include "sandbox/common/LoopbackServer.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

class QThread;

namespace sandbox {

class CardIssueServer {
public:
    // "/vlmms/sdk/" + name.
    static QString path(const QString& name);
    // The seven operations, in the client's order.
    static const QStringList operations;

    // Reads its settings (settingsPath()): "MobileCardToken" (text),
    // "BundleIdentifiers" and "CompanyCodes" (lists of texts). Without a
    // token every app identifier is refused.
    CardIssueServer();
    ~CardIssueServer();
    CardIssueServer(const CardIssueServer&) = delete;
    CardIssueServer& operator=(const CardIssueServer&) = delete;

    // $NVX_CARDISSUE_CONFIG, else $NVX_SOURCE_DIR/sandbox/cardissue/CardIssue.plist,
    // else the one in the source tree this was built from.
    static QString settingsPath();
    QString token() const { return token_; }
    QStringList bundleIdentifiers() const { return bundleIdentifiers_; }
    QStringList companyCodes() const { return companyCodes_; }

    // Listens on 127.0.0.1 with TLS. False when it cannot.
    bool start();
    // "127.0.0.1:<port>": the app's "CardIssueHost".
    QString host() const;

    // Requests received (all, or for one path), in order.
    QList<RecordedRequest> requests(const QString& path = {}) const;
    // Blocks until `count` requests in all have been received, at most
    // `limit`; false when they have not. For callers on other threads.
    bool waitForRequests(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The next request for `path` gets `answer` instead of its handler.
    void answerNext(const QString& path, Answer answer);
    // The slow mode: see LoopbackServer::setHolding.
    void setHolding(bool holding);
    int heldCount() const;
    void releaseHeld();

    // The SMS code last sent for `uid` and not yet verified.
    std::optional<QString> smsCode(const QString& uid) const;

    // Why `body` is not an envelope of the operation `name` as the card
    // library sends it; empty when it is one.
    static QString envelopeProblem(const QString& name, const QByteArray& body);

    // The server's own copy of the key rule: the text the app identifier is
    // encrypted under, from the request's "device_key" and "device_no"
    // (texts or null), padded with "0" to 16 characters; none when the rule
    // gives no key (both given, neither usable, or longer than 16).
    static std::optional<QByteArray> appIdKey(const QJsonValue& deviceKey, const QJsonValue& deviceNo);
    // The text an app identifier opens to under `key` (strict Base64, then
    // AES-CBC with a zero vector and PKCS#7 padding; 16, 24 or 32 key bytes).
    static std::optional<QString> openAppId(const QString& appId, const QByteArray& key);

private:
    class State;
    class Thread;
    // Runs `task` on the server's thread and waits for it.
    void onServerThread(const std::function<void()>& task) const;
    void noteRequest();

    mutable std::mutex receivedMutex_;
    mutable std::condition_variable receivedChanged_;
    int received_ = 0;
    QString token_;
    QStringList bundleIdentifiers_;
    QStringList companyCodes_;
    std::unique_ptr<Thread> thread_;
};

} // namespace sandbox
