/*
 * Runs a loopback HTTP server on its own thread that imitates a card-issuing service: a device
 * enrols through uidRequest and gets a uid, and later requests carrying an app identifier
 * registered to that uid can ask for and verify an SMS code, accept terms, issue cards and list
 * them. The constructor reads the token, bundle identifiers and company codes from a property
 * list; start() launches the Thread, whose run() builds the State, the server plus enrolment data,
 * on that thread. Accessors such as host, requests and smsCode reach the State only through
 * onServerThread, which blocks the caller until the server thread has run them. Each request also
 * raises a counter under a mutex that waitForRequests waits on.
 */
#include "sandbox/cardissue/CardIssueServer.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <map>
#include <openssl/evp.h>
#include <semaphore>
#include <set>

namespace sandbox {

// Each name is routed as a POST to path(name) and needs an entry in requestMembers.
const QStringList CardIssueServer::operations = {
    QStringLiteral("uidRequest"),     QStringLiteral("cardList"),  QStringLiteral("cardIssue"),
    QStringLiteral("cardValidCheck"), QStringLiteral("smsNumRequest"), QStringLiteral("smsVerify"),
    QStringLiteral("acceptTerms"),
};

QString CardIssueServer::path(const QString& name) { return QStringLiteral("/vlmms/sdk/") + name; }

namespace {

// What a member of a request object must be.
enum class Kind { Text, TextOrNull, OsType };
using Members = std::map<QString, Kind>;

const std::map<QString, Members>& requestMembers()
{
    // Built once on first use: for each operation, the exact members its request object must have
    // and the kind of each.
    static const std::map<QString, Members> members = {
        {QStringLiteral("uidRequest"),
         {{"device_key", Kind::TextOrNull}, {"device_no", Kind::TextOrNull}, {"appid", Kind::Text},
          {"os_type", Kind::OsType}}},
        {QStringLiteral("cardList"), {{"uid", Kind::Text}, {"appid", Kind::Text}}},
        {QStringLiteral("cardIssue"),
         {{"uid", Kind::Text}, {"mid", Kind::Text}, {"cu_code", Kind::Text}, {"appid", Kind::Text}}},
        {QStringLiteral("cardValidCheck"), {{"uid", Kind::Text}, {"appid", Kind::Text}}},
        {QStringLiteral("smsNumRequest"), {{"uid", Kind::Text}, {"appid", Kind::Text}}},
        {QStringLiteral("smsVerify"), {{"uid", Kind::Text}, {"sms_no", Kind::Text}, {"appid", Kind::Text}}},
        {QStringLiteral("acceptTerms"),
         {{"uid", Kind::Text}, {"terms_yn", Kind::Text}, {"privacy_yn", Kind::Text}, {"appid", Kind::Text}}},
    };
    return members;
}

bool hasExactly(const QJsonObject& object, const QStringList& keys)
{
    // Equal size plus every listed key present means the object holds no other keys.
    if (object.size() != keys.size()) return false;
    for (const QString& key : keys)
        if (!object.contains(key)) return false;
    return true;
}

bool fits(const QJsonValue& value, Kind kind)
{
    switch (kind) {
    case Kind::Text: return value.isString();
    case Kind::TextOrNull: return value.isString() || value.isNull();
    // os_type must be the JSON number 2; the string "2" does not fit.
    case Kind::OsType: return value.isDouble() && value.toDouble() == 2;
    }
    return false;
}

Answer ok(QJsonObject members = {})
{
    members.insert(QStringLiteral("result"), QStringLiteral("0000"));
    // A handler may pass its own message; the result is 0000 in every case.
    if (!members.contains(QStringLiteral("message"))) members.insert(QStringLiteral("message"), QStringLiteral("OK"));
    return Answer::json(members);
}

Answer refuse(int status, const QString& message)
{
    // The status becomes the result code as text and goes to Answer::json as its status:
    // refuse(401, ...) answers with result "401".
    return Answer::json(QJsonObject{{"result", QString::number(status)}, {"message", message}}, status);
}

QString envelopeObjectProblem(const QString& name, const QJsonObject& envelope)
{
    if (!hasExactly(envelope, {"header", "body"})) return QStringLiteral("the envelope must hold exactly header and body");
    // toObject on a non-object gives an empty object, so the isObject test on the next line still
    // rejects a header that is not an object.
    const QJsonObject header = envelope.value("header").toObject();
    if (!envelope.value("header").isObject()
        || !hasExactly(header, {"name", "version", "from", "request_date", "response_date"}))
        return QStringLiteral("header must hold exactly name, version, from, request_date and response_date");
    // All five header values must be text before any of them is compared.
    for (auto it = header.begin(); it != header.end(); ++it)
        if (!it.value().isString()) return QStringLiteral("header.%1 must be text").arg(it.key());
    if (header.value("name").toString() != name) return QStringLiteral("header.name must be %1").arg(name);
    if (header.value("from").toString() != u"Mobile") return QStringLiteral("header.from must be Mobile");
    if (!header.value("response_date").toString().isEmpty()) return QStringLiteral("header.response_date must be empty");
    static const QRegularExpression datePattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    const QString date = header.value("request_date").toString();
    // An empty request_date passes; a non-empty one must match the pattern in full.
    if (!date.isEmpty() && !datePattern.match(date).hasMatch())
        return QStringLiteral("header.request_date must be yyyy-MM-dd HH:mm:ss");

    const QJsonObject body = envelope.value("body").toObject();
    if (!envelope.value("body").isObject() || !hasExactly(body, {"request", "response"})
        || !body.value("request").isObject() || !body.value("response").isNull())
        return QStringLiteral("body must hold a request object and a null response");
    const QJsonObject request = body.value("request").toObject();
    // at() finds the name here because envelopeProblem has already checked that requestMembers has
    // it.
    const Members& members = requestMembers().at(name);
    // Same count and every member present means exactly the listed members, each of its kind.
    if (request.size() != static_cast<qsizetype>(members.size()))
        return QStringLiteral("the request of %1 has unexpected members").arg(name);
    for (const auto& [member, kind] : members)
        if (!request.contains(member) || !fits(request.value(member), kind))
            return QStringLiteral("request.%1 is missing or of the wrong type").arg(member);
    return {};
}

const EVP_CIPHER* aesCbc(qsizetype keyBytes)
{
    // The key length in bytes picks AES-128, -192 or -256 in CBC mode; any other length gives
    // null, which openAppId treats as failure.
    switch (keyBytes) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

} // namespace

// Everything that lives on the server's thread: the loopback server and the
// state of enrolled devices and cards.
class CardIssueServer::State : public QObject {
public:
    // One issued card; its mid is unique across all members.
    struct Card {
        QString mid;
        QString cuCode;
        QString issuedAt;
    };
    // smsCode holds a pending code until it is verified or replaced.
    struct Member { // one uid
        QString device;
        std::optional<QString> smsCode;
        bool smsVerified = false;
        bool termsAccepted = false;
        QList<Card> cards;
    };

    // Built inside Thread::run, so the server and this object belong to the server thread; the
    // observer counts each request the server reports.
    explicit State(CardIssueServer& settings) : settings_(settings)
    {
        server.setRequestObserver([&settings](const RecordedRequest&) { settings.noteRequest(); });
        for (const QString& name : operations)
            server.route("POST", path(name), [this, name](const RecordedRequest& r) { return handle(name, r); });
    }

    LoopbackServer server;
    // Keyed by uid, so iteration runs in uid order.
    std::map<QString, Member> members; // by uid

private:
    Answer handle(const QString& name, const RecordedRequest& r)
    {
        // The checks run in this order, so a wrong Content-Type is reported before a missing
        // User-Agent or a bad envelope.
        if (!r.header("Content-Type").toLower().startsWith("application/json"))
            return refuse(400, QStringLiteral("Content-Type must be application/json"));
        if (r.header("User-Agent").isEmpty()) return refuse(400, QStringLiteral("User-Agent is missing"));
        if (const QString problem = envelopeProblem(name, r.body); !problem.isEmpty()) return refuse(400, problem);
        const QJsonDocument document = QJsonDocument::fromJson(r.body);
        const QJsonObject request = document.object().value("body").toObject().value("request").toObject();
        // uidRequest is the only operation that needs no earlier enrolment.
        if (name == u"uidRequest") return uidRequest(request, QString::fromUtf8(r.header("User-Agent")));

        const QString uid = request.value("uid").toString();
        const QString appId = request.value("appid").toString();
        if (appId.isEmpty()) return refuse(401, QStringLiteral("no app identifier: enrol the device with uidRequest"));
        // The app identifier must have been registered by uidRequest, and registered to the very
        // uid this request names.
        const auto registered = appIds_.find(appId);
        if (registered == appIds_.end()) return refuse(401, QStringLiteral("unknown app identifier"));
        if (registered->second != uid) return refuse(403, QStringLiteral("the app identifier belongs to another uid"));
        // at() finds the uid because appIds_ only holds uids that uidRequest also put into
        // members.
        Member& member = members.at(uid);
        if (name == u"cardList") return ok({{"uid", uid}, {"cards", cardsJson(member)}});
        if (name == u"cardValidCheck")
            return ok({{"uid", uid}, {"valid", !member.cards.isEmpty()}, {"count", member.cards.size()}});
        if (name == u"smsNumRequest") return smsNumRequest(member);
        if (name == u"smsVerify") return smsVerify(member, request.value("sms_no").toString());
        if (name == u"acceptTerms") return acceptTerms(member, request);
        // Only cardIssue is left here, since envelopeProblem rejects every name outside
        // requestMembers.
        return cardIssue(uid, member, request);
    }

    Answer uidRequest(const QJsonObject& request, const QString& userAgent)
    {
        const QString appId = request.value("appid").toString();
        // The key comes from exactly one of device_key and device_no, as appIdKey decides.
        const auto key = appIdKey(request.value("device_key"), request.value("device_no"));
        if (!key || appId.isEmpty())
            return refuse(400, QStringLiteral("no app identifier: give either a device key or a device number "
                                              "of at most 16 characters"));
        const auto plain = openAppId(appId, *key);
        const QString expected = settings_.token() + QLatin1Char('|') + userAgent;
        // The identifier must decrypt to the token, a bar and the User-Agent, and the User-Agent
        // must be a listed bundle identifier; with an empty token every enrolment is refused.
        if (!plain || settings_.token().isEmpty() || *plain != expected
            || !settings_.bundleIdentifiers().contains(userAgent))
            return refuse(401, QStringLiteral("the app identifier does not open to a known app"));

        // One uid per device, whichever of its two values the app identifier was made from.
        const QString device = request.value("device_key").toString() + QLatin1Char('\n')
                               + request.value("device_no").toString();
        QString uid;
        // A device enrolled before gets its old uid back, with new set to false.
        for (const auto& [knownUid, member] : members)
            if (member.device == device) uid = knownUid;
        const bool isNew = uid.isEmpty();
        if (isNew) {
            // uids count up from the member count: the first device gets 9410000000000001, the
            // second 9410000000000002.
            uid = QStringLiteral("9410%1").arg(members.size() + 1, 12, 10, QLatin1Char('0'));
            members[uid].device = device;
        }
        // Each enrolment registers its identifier, so several identifiers can point at one uid.
        appIds_[appId] = uid;
        return ok({{"uid", uid}, {"new", isNew}});
    }

    Answer smsNumRequest(Member& member)
    {
        // Six digits with leading zeros, so 42 becomes 000042; a new code replaces any pending one
        // and undoes an earlier verification.
        member.smsCode = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
        member.smsVerified = false;
        return ok({{"message", QStringLiteral("SMS code sent")}});
    }

    static Answer smsVerify(Member& member, const QString& code)
    {
        if (!member.smsCode) return refuse(409, QStringLiteral("no SMS code was requested"));
        // A wrong code keeps the pending one for another try; the right one is used up.
        if (code != *member.smsCode) return refuse(400, QStringLiteral("the SMS code does not match"));
        member.smsCode.reset();
        member.smsVerified = true;
        return ok({{"message", QStringLiteral("SMS code verified")}});
    }

    static Answer acceptTerms(Member& member, const QJsonObject& request)
    {
        // Both must be exactly Y; once set, the member's flag is never cleared.
        if (request.value("terms_yn").toString() != u"Y" || request.value("privacy_yn").toString() != u"Y")
            return refuse(400, QStringLiteral("terms_yn and privacy_yn must be Y"));
        member.termsAccepted = true;
        return ok({{"message", QStringLiteral("terms accepted")}});
    }

    Answer cardIssue(const QString& uid, Member& member, const QJsonObject& request)
    {
        // An unverified SMS code is reported before unaccepted terms.
        if (!member.smsVerified) return refuse(409, QStringLiteral("the SMS code has not been verified"));
        if (!member.termsAccepted) return refuse(409, QStringLiteral("the terms have not been accepted"));
        const QString cuCode = request.value("cu_code").toString();
        if (!settings_.companyCodes().contains(cuCode)) return refuse(400, QStringLiteral("unknown cu_code"));
        const QString mid = request.value("mid").toString();
        static const QRegularExpression hex16(QStringLiteral("^[0-9A-Fa-f]{16}$"));
        if (!hex16.match(mid).hasMatch()) return refuse(400, QStringLiteral("mid must be 16 hexadecimal digits"));
        // A mid can be issued once across all members, compared without regard to case.
        for (const auto& [otherUid, other] : members)
            for (const Card& card : other.cards)
                if (card.mid.compare(mid, Qt::CaseInsensitive) == 0)
                    return refuse(409, QStringLiteral("a card with this mid is already issued"));
        // The issue time comes from the current Scheduler's local clock, in the same format as
        // header.request_date.
        const QString issuedAt =
            platform::dispatch::Scheduler::current().localNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        member.cards.append(Card{mid, cuCode, issuedAt});
        return ok({{"uid", uid}, {"card", cardJson(member.cards.back())}});
    }

    static QJsonObject cardJson(const Card& card)
    {
        // Every card reports the status VALID.
        return {{"mid", card.mid}, {"cu_code", card.cuCode}, {"issued_at", card.issuedAt}, {"status", "VALID"}};
    }

    static QJsonArray cardsJson(const Member& member)
    {
        QJsonArray cards;
        for (const Card& card : member.cards) cards.append(cardJson(card));
        return cards;
    }

    const CardIssueServer& settings_;
    std::map<QString, QString> appIds_; // app identifier -> uid
};

class CardIssueServer::Thread : public QThread {
public:
    explicit Thread(CardIssueServer& settings) : settings_(settings)
    {
        setObjectName(QStringLiteral("sandbox.CardIssueServer"));
    }

    void run() override
    {
        // The State lives on this thread's stack and is destroyed on this thread once exec()
        // returns.
        State state(settings_);
        listening_ = state.server.start();
        state_ = &state;
        // Released only after listening_ and state_ are written, so startAndWait sees both.
        ready_.release();
        exec();
        // After quit, state() returns null and onServerThread stops forwarding tasks.
        state_ = nullptr;
    }

    bool startAndWait()
    {
        start();
        ready_.acquire();
        return listening_;
    }

    State* state() const { return state_; }

private:
    CardIssueServer& settings_;
    std::binary_semaphore ready_{0};
    bool listening_ = false;
    State* state_ = nullptr; // written before ready_ is released, read after it is acquired
};

CardIssueServer::CardIssueServer()
{
    QString error;
    const auto settings = platform::plist::readFile(settingsPath(), &error);
    // A missing or unreadable file leaves an empty map, so all three settings come out empty.
    const QVariantMap map = settings ? settings->toMap() : QVariantMap();
    token_ = map.value(QStringLiteral("MobileCardToken")).toString();
    bundleIdentifiers_ = map.value(QStringLiteral("BundleIdentifiers")).toStringList();
    companyCodes_ = map.value(QStringLiteral("CompanyCodes")).toStringList();
    // Without a token every uidRequest is refused; the constructor only logs it.
    if (token_.isEmpty())
        platform::log(QStringLiteral("Sandbox card-issue server: no MobileCardToken in %1 %2").arg(settingsPath(), error));
}

CardIssueServer::~CardIssueServer()
{
    // Ending the event loop and waiting lets run() finish and destroy the State on its own thread.
    if (!thread_) return;
    thread_->quit();
    thread_->wait();
}

QString CardIssueServer::settingsPath()
{
    const QString explicitPath = qEnvironmentVariable("NVX_CARDISSUE_CONFIG");
    if (!explicitPath.isEmpty()) return explicitPath;
    const QString source = qEnvironmentVariable("NVX_SOURCE_DIR");
    if (!source.isEmpty()) return source + QStringLiteral("/sandbox/cardissue/CardIssue.plist");
    // The last fallback is a path fixed when the program is built.
    return QStringLiteral(SANDBOX_CARDISSUE_DEFAULT_CONFIG);
}

bool CardIssueServer::start()
{
    // A second call starts nothing and reports whether the running server has a port.
    if (thread_) return thread_->state() && thread_->state()->server.port() != 0;
    thread_ = std::make_unique<Thread>(*this);
    return thread_->startAndWait();
}

void CardIssueServer::onServerThread(const std::function<void()>& task) const
{
    // With no running State the task is dropped, so the accessors return their defaults: port 0,
    // no requests, a count of 0, no code.
    if (!thread_ || !thread_->state()) return;
    // BlockingQueuedConnection runs the task on the server thread and returns only when it has
    // finished, which is what lets the lambdas capture locals by reference; called from the server
    // thread itself, it would block forever.
    QMetaObject::invokeMethod(thread_->state(), task, Qt::BlockingQueuedConnection);
}

QString CardIssueServer::host() const
{
    quint16 port = 0;
    onServerThread([&] { port = thread_->state()->server.port(); });
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

QList<RecordedRequest> CardIssueServer::requests(const QString& path) const
{
    QList<RecordedRequest> out;
    onServerThread([&] {
        const LoopbackServer& server = thread_->state()->server;
        // An empty path returns every recorded request.
        out = path.isEmpty() ? server.requests() : server.requests(path);
    });
    return out;
}

void CardIssueServer::noteRequest()
{
    {
        std::lock_guard lock(receivedMutex_);
        ++received_;
    }
    // Waiters are notified after the lock is released, so they can take it at once.
    receivedChanged_.notify_all();
}

bool CardIssueServer::waitForRequests(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(receivedMutex_);
    // The predicate guards against spurious wakeups; false means the count was not reached within
    // the limit.
    return receivedChanged_.wait_for(lock, limit, [&] { return received_ >= count; });
}

QString CardIssueServer::envelopeProblem(const QString& name, const QByteArray& body)
{
    // Unknown operation names are caught here, before the body is parsed.
    if (!requestMembers().count(name)) return QStringLiteral("no operation %1").arg(name);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("the body is not a JSON object");
    return envelopeObjectProblem(name, document.object());
}

void CardIssueServer::answerNext(const QString& path, Answer answer)
{
    // The answer is moved into the server while the caller still blocks, so capturing it by
    // reference holds.
    onServerThread([&] { thread_->state()->server.answerNext(path, std::move(answer)); });
}

void CardIssueServer::setHolding(bool holding)
{
    onServerThread([&] { thread_->state()->server.setHolding(holding); });
}

int CardIssueServer::heldCount() const
{
    int count = 0;
    onServerThread([&] { count = thread_->state()->server.heldCount(); });
    return count;
}

void CardIssueServer::releaseHeld()
{
    onServerThread([&] { thread_->state()->server.releaseHeld(); });
}

std::optional<QString> CardIssueServer::smsCode(const QString& uid) const
{
    std::optional<QString> code;
    onServerThread([&] {
        const auto& members = thread_->state()->members;
        // nullopt both for an unknown uid and for a uid with no pending code.
        if (const auto it = members.find(uid); it != members.end()) code = it->second.smsCode;
    });
    return code;
}

std::optional<QByteArray> CardIssueServer::appIdKey(const QJsonValue& deviceKey, const QJsonValue& deviceNo)
{
    const bool keyGiven = deviceKey.isString() && !deviceKey.toString().isEmpty();
    const bool numberGiven = deviceNo.isString() && !deviceNo.toString().isEmpty();
    QString text;
    // Only one value may be given: the number is used when the key is absent or empty, the key
    // when the number is absent or empty, and no key results when both are given.
    if (!keyGiven && deviceNo.isString())
        text = deviceNo.toString();
    else if (keyGiven && !numberGiven)
        text = deviceKey.toString();
    else
        return std::nullopt;
    // Counted in code points, so a character outside the Basic Multilingual Plane counts once.
    const qsizetype characters = text.toUcs4().size();
    if (characters > 16) return std::nullopt;
    // Padded with '0' to 16 characters, so "A1B2" gains twelve zeros; only ASCII text comes to 16
    // bytes in UTF-8, and longer encodings give aesCbc a 24- or 32-byte key or none.
    return (text + QString(16 - characters, QLatin1Char('0'))).toUtf8();
}

std::optional<QString> CardIssueServer::openAppId(const QString& appId, const QByteArray& key)
{
    const EVP_CIPHER* cipher = aesCbc(key.size());
    // appId is taken as Latin-1, and any invalid base64 aborts the decode.
    const auto decoded = QByteArray::fromBase64Encoding(appId.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // CBC ciphertext must be a non-empty whole number of 16-byte blocks.
    if (!cipher || !decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % 16 != 0) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char zeroVector[16] = {};
    // One block more than the input leaves room for what DecryptFinal writes.
    QByteArray plain(decoded.decoded.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    // DecryptFinal also checks the padding, so a wrong key usually fails here instead of yielding
    // garbage.
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                              zeroVector) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                             reinterpret_cast<const unsigned char*>(decoded.decoded.constData()),
                             static_cast<int>(decoded.decoded.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &last) != 1)
        return std::nullopt;
    // written plus last is the plaintext length with the padding removed.
    plain.truncate(written + last);
    return QString::fromUtf8(plain);
}

} // namespace sandbox
