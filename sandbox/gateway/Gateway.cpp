/*
 * Runs a fake HTTPS gateway on loopback for sandbox runs. It issues bearer tokens in exchange for
 * ID tokens that pass a replaceable check, then answers a fixed set of REST paths from fixture
 * people, cars and notices. Every REST route except the token exchange passes through `routeRest`,
 * which rejects requests that lack an issued bearer. The user-info route also needs a User-Token
 * header that decrypts, under a key and vector read from a settings property list, to the
 * requested email. Answers wrap their content in one shared envelope, and portraits are drawn on
 * demand as PNG.
 */
#include "sandbox/gateway/Gateway.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QtEndian>
#include <openssl/evp.h>
#include <memory>

namespace sandbox {

const QString Gateway::tokenPath = QStringLiteral("/oauth2/v1/token");
const QString Gateway::basePath = QStringLiteral("/etc-lumeta-pub");
const QString Gateway::confirmInstallPath = Gateway::basePath + QStringLiteral("/back/auth/mobileid/confirm-install");
const QString Gateway::userInfoPath = Gateway::basePath + QStringLiteral("/back/hr/employee/login-user-info");
const QString Gateway::photoPath = Gateway::basePath + QStringLiteral("/back/common/file/download");
const QString Gateway::gateAuthPath = Gateway::basePath + QStringLiteral("/back/gate/admin/gate_auth");
const QString Gateway::parkingRecordsPath =
    Gateway::basePath + QStringLiteral("/back/parking/parking/find-by-employee-number");
const QString Gateway::parkingCostPath = Gateway::basePath + QStringLiteral("/back/parking/cost/find");
const QString Gateway::noticeListPath = Gateway::basePath + QStringLiteral("/back/hr/notice/list");

const QString Gateway::employeeWithPhoto = QStringLiteral("gildong.hong@nvx-air.example");
const QString Gateway::employeeWithoutPhoto = QStringLiteral("younghee.kim@nvx-air.example");
const QString Gateway::partnerWithPhoto = QStringLiteral("minsu.park@partner-works.example");
const QString Gateway::partnerWithoutPhoto = QStringLiteral("jiwoo.lee@partner-works.example");

namespace {

// Builds a JSON error body `{"error": code}` with the given status. Only a 401 also gets a
// `WWW-Authenticate: Bearer` header, so a client can tell an expired or unknown bearer from other
// failures.
Answer error(int status, const char* code)
{
    Answer answer = Answer::json(QJsonObject{{"error", QString::fromLatin1(code)}}, status);
    if (status == 401) answer.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
    return answer;
}

// Fills `bytes / 4` 32-bit words from the system generator, so `bytes` should be a multiple of 4.
// For 24 bytes that is 6 words, and base64url without padding gives a 32-character token.
QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Reads a field of a form-encoded body, fully percent-decoded; a missing field gives an empty
// string.
QString formValue(const RecordedRequest& request, const QString& name)
{
    return request.form().queryItemValue(name, QUrl::FullyDecoded);
}

// Reads a query item, fully percent-decoded; a missing item and an empty item both give an empty
// string.
QString queryValue(const RecordedRequest& request, const QString& name)
{
    return request.query.queryItemValue(name, QUrl::FullyDecoded);
}

// One AES-256 block encryption, OpenSSL directly (the gateway shares no
// crypto code with the app).
std::optional<QByteArray> aes256Block(const QByteArray& key, const QByteArray& block)
{
    // ECB with padding off on exactly one block is the raw block cipher; `openUserToken` builds
    // counter mode on it. A key other than 32 bytes or a block other than 16 gives nullopt before
    // any OpenSSL call.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != 32 || block.size() != 16) return std::nullopt;
    // Has room for two blocks so an update can never write past the buffer; only the first 16
    // bytes are the result.
    QByteArray out(32, '\0');
    int written = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                             reinterpret_cast<const unsigned char*>(block.constData()), 16) != 1
        || written != 16)
        return std::nullopt;
    return out.left(16);
}

// The gate authorisations of an employee number.
QJsonArray gatesOf(const QString& emp)
{
    // The same two gates go to every person who has an employee number; `gateAuth` decides who
    // counts as known.
    const std::pair<const char*, const char*> gates[] = {{"TRB-HQ-01", "본사 정문 Main gate"},
                                                         {"TRB-HGR-02", "제2 격납고 Hangar 2"}};
    QJsonArray out;
    for (const auto& [id, name] : gates)
        out.append(QJsonObject{{"gateId", QString::fromUtf8(id)},
                               {"gateName", QString::fromUtf8(name)},
                               {"userId", emp},
                               {"authType", "P"},
                               {"authYn", "Y"}});
    return out;
}

} // namespace

// Four people covering each mix of employee or partner, with or without a photo. Those without a
// photo have no photo file ID and no English name. The last one also has no expiry date, which
// `personJson` sends as JSON null.
QList<GatewayPerson> Gateway::fixturePeople()
{
    return {
        {employeeWithPhoto, QStringLiteral("홍길동"), QStringLiteral("12345"), QStringLiteral("010-1234-5678"),
         QStringLiteral("HONG GILDONG"), QStringLiteral("대리"), QStringLiteral("운항본부"),
         QStringLiteral("2027-12-31"), 9001, QStringLiteral("12345.jpg")},
        {employeeWithoutPhoto, QStringLiteral("김영희"), QStringLiteral("20190077"), QStringLiteral("010-2222-0077"),
         std::nullopt, QStringLiteral("과장"), QStringLiteral("정비본부"), QStringLiteral("2026-06-30"),
         std::nullopt, {}},
        {partnerWithPhoto, QStringLiteral("박민수"), QStringLiteral("P0042"), QStringLiteral("010-3333-0042"),
         QStringLiteral("PARK MINSU"), QStringLiteral("사원"), QStringLiteral("파트너웍스"),
         QStringLiteral("2025-09-30"), 9042, QStringLiteral("P0042.png")},
        {partnerWithoutPhoto, QStringLiteral("이지우"), QStringLiteral("P0077"), QStringLiteral("010-4444-0077"),
         std::nullopt, QStringLiteral("사원"), QStringLiteral("파트너웍스"), std::nullopt, std::nullopt, {}},
    };
}

// Until `setIdTokenCheck` replaces it, the default check accepts any non-empty ID token. Only
// employee number "12345" has cars, so other people get empty parking lists.
Gateway::Gateway(QString clientID)
    : clientID_(std::move(clientID)),
      idTokenCheck_([](const QString& idToken) { return !idToken.isEmpty(); }),
      people_(fixturePeople()),
      cars_{{QStringLiteral("12345"), fixtureCars()}},
      notices_(fixtureNotices())
{
    // The token route is registered directly, so it needs no bearer. It is guarded by the client's
    // Basic credentials instead.
    server_.route("POST", tokenPath, [this](const RecordedRequest& r) { return exchangeToken(r); });
    routeRest("POST", confirmInstallPath, [this](const RecordedRequest& r) { return confirmInstall(r); });
    routeRest("GET", userInfoPath, [this](const RecordedRequest& r) { return userInfo(r); });
    routeRest("GET", gateAuthPath, [this](const RecordedRequest& r) { return gateAuth(r); });
    routeRest("GET", photoPath, [this](const RecordedRequest& r) { return photo(r); });
    routeRest("GET", parkingRecordsPath, [this](const RecordedRequest& r) { return parkingRecords(r); });
    routeRest("GET", parkingCostPath, [this](const RecordedRequest& r) { return parkingCost(r); });
    routeRest("GET", noticeListPath, [this](const RecordedRequest& r) { return noticeList(r); });

    QString error;
    const auto settings = platform::plist::readFile(settingsPath(), &error);
    // A missing or unreadable settings file leaves the map empty. The key and vector then end up
    // empty, and the check below only logs this rather than failing.
    const QVariantMap map = settings ? settings->toMap() : QVariantMap();
    setUserTokenSecret(map.value(QStringLiteral("UserTokenKey")).toString().toUtf8(),
                       map.value(QStringLiteral("UserTokenVector")).toString().toUtf8());
    // With an unusable key, `openUserToken` always gives nullopt, so every user-info request is
    // answered 403.
    if (userTokenKey_.size() != 32 || userTokenVector_.size() != 16)
        platform::log(QStringLiteral("Sandbox gateway: no usable User-Token key in %1 %2").arg(settingsPath(), error));
}

// Order of precedence: an explicit NVX_GATEWAY_CONFIG path, then Gateway.plist under
// NVX_SOURCE_DIR, then the path fixed at build time.
QString Gateway::settingsPath()
{
    const QString explicitPath = qEnvironmentVariable("NVX_GATEWAY_CONFIG");
    if (!explicitPath.isEmpty()) return explicitPath;
    const QString source = qEnvironmentVariable("NVX_SOURCE_DIR");
    if (!source.isEmpty()) return source + QStringLiteral("/sandbox/gateway/Gateway.plist");
    return QStringLiteral(SANDBOX_GATEWAY_DEFAULT_CONFIG);
}

void Gateway::setUserTokenSecret(const QByteArray& key, const QByteArray& vector)
{
    userTokenKey_ = key;
    userTokenVector_ = vector;
}

// Decrypts AES-256 in counter mode, then strips PKCS#7 padding. Decoding stops at any base64
// error, and ciphertext that is empty or not a whole number of 16-byte blocks is refused.
std::optional<QString> Gateway::openUserToken(const QByteArray& value, const QByteArray& key, const QByteArray& vector)
{
    if (key.size() != 32 || vector.size() != 16) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % 16 != 0) return std::nullopt;
    const QByteArray cipher = decoded.decoded;
    // The vector's first 8 bytes are a fixed prefix and its last 8, read big-endian, are the first
    // counter. For 48 bytes of ciphertext, the three blocks use counters start, start+1 and
    // start+2, and unsigned arithmetic wraps past the top.
    const quint64 start = qFromBigEndian<quint64>(vector.constData() + 8);
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    for (qsizetype block = 0; block < cipher.size() / 16; ++block) {
        QByteArray counter = vector.left(8);
        counter.resize(16);
        qToBigEndian<quint64>(start + static_cast<quint64>(block), counter.data() + 8);
        const auto stream = aes256Block(key, counter);
        if (!stream) return std::nullopt;
        for (int i = 0; i < 16; ++i) plain[block * 16 + i] = static_cast<char>(cipher[block * 16 + i] ^ stream->at(i));
    }
    // The last byte gives the pad length and must be 1 to 16. With a last byte of 3, the final
    // three bytes must all be 3 and are dropped; any mismatch gives nullopt.
    const int pad = static_cast<quint8>(plain.back());
    if (pad < 1 || pad > 16) return std::nullopt;
    for (qsizetype i = plain.size() - pad; i < plain.size(); ++i)
        if (static_cast<quint8>(plain[i]) != pad) return std::nullopt;
    return QString::fromUtf8(plain.left(plain.size() - pad));
}

QByteArray Gateway::portraitPng(qint64 fileId)
{
    // A passport-style picture: a pale backdrop, a head and shoulders, in
    // colours that differ from person to person.
    const QColor backdrop = QColor::fromHsv(static_cast<int>((fileId * 47) % 360), 40, 235);
    // Hues come from (fileId × 47) mod 360, with the clothes opposite. For fileId 9001 that is
    // 423047 mod 360 = 47 for the backdrop and 227 for the clothes. For 9042 it is 174 and 354.
    const QColor clothes = QColor::fromHsv(static_cast<int>((fileId * 47 + 180) % 360), 120, 110);
    QImage image(240, 300, QImage::Format_RGB32);
    image.fill(backdrop);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QPainterPath shoulders;
    shoulders.moveTo(20, 300);
    shoulders.cubicTo(25, 230, 70, 205, 120, 205);
    shoulders.cubicTo(170, 205, 215, 230, 220, 300);
    shoulders.closeSubpath();
    painter.setBrush(clothes);
    painter.drawPath(shoulders);
    // The neck rectangle is drawn before the face ellipse in the same skin colour, so the two join
    // without a seam.
    painter.setBrush(QColor(234, 196, 160));
    painter.drawRect(QRectF(102, 165, 36, 45));
    painter.drawEllipse(QRectF(72, 70, 96, 118));
    painter.setBrush(QColor(48, 38, 32));
    QPainterPath hair;
    hair.moveTo(70, 125);
    hair.cubicTo(62, 60, 110, 48, 124, 52);
    hair.cubicTo(165, 52, 180, 85, 170, 125);
    hair.cubicTo(160, 95, 130, 92, 100, 96);
    hair.cubicTo(84, 100, 76, 110, 70, 125);
    painter.drawPath(hair);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The result of the save is not checked; a failed encoding returns whatever bytes were
    // written.
    image.save(&buffer, "PNG");
    return bytes;
}

bool Gateway::start() { return server_.start(); }

// The base URL carries the port chosen in `start`, so this is meaningful only after a successful
// start.
QString Gateway::host() const { return server_.baseUrl().toString(); }

// Every issued token is kept in issue order and stays accepted for the gateway's lifetime; nothing
// here expires it.
QString Gateway::issueAccessToken()
{
    const QString token = randomToken(24);
    issued_.append(token);
    accepted_.insert(token);
    return token;
}

// Matches on email: an existing person with the same email is replaced in place, otherwise the
// person is appended.
void Gateway::addPerson(const GatewayPerson& person)
{
    for (GatewayPerson& existing : people_) {
        if (existing.email == person.email) {
            existing = person;
            return;
        }
    }
    people_.append(person);
}

void Gateway::routeRest(const QByteArray& method, const QString& path, LoopbackServer::Handler handler)
{
    // The bearer is checked before the handler runs, so no handler is reached without a token that
    // `issueAccessToken` produced.
    server_.route(method, path, [this, handler = std::move(handler)](const RecordedRequest& r) {
        if (!hasValidBearer(r)) return error(401, "invalid_token");
        return handler(r);
    });
}

bool Gateway::hasValidBearer(const RecordedRequest& request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer ")) return false;
    // Everything after "Bearer " must match an issued token exactly; extra spaces or a different
    // scheme case fail.
    return accepted_.count(QString::fromUtf8(authorization.mid(7))) == 1;
}

Answer Gateway::exchangeToken(const RecordedRequest& request)
{
    // Client ID and secret are both the client ID itself, so the header must be "Basic " plus
    // base64 of "id:id".
    const QByteArray expected = "Basic " + (clientID_ + QLatin1Char(':') + clientID_).toUtf8().toBase64();
    if (request.header("Authorization") != expected) return error(401, "invalid_client");
    if (formValue(request, "grant_type") != u"okta_id_token") return error(400, "unsupported_grant_type");
    const QString idToken = formValue(request, "okta_id_token");
    if (idToken.isEmpty()) return error(400, "invalid_request");
    // Errors are checked in order: bad client 401, wrong grant type 400, missing token 400, and a
    // token the check refuses 400 with invalid_grant.
    if (!idTokenCheck_(idToken)) return error(400, "invalid_grant");

    // The lifetimes are strings, not numbers, and the refresh token is random but is never
    // recorded or accepted anywhere.
    return Answer::json(QJsonObject{
        {"token_type", "Bearer"},
        {"access_token", issueAccessToken()},
        {"refresh_token", randomToken(24)},
        {"expires_in", "3599"},
        {"refresh_token_expires_in", "86399"},
    });
}

// Every REST answer uses this wrapper. `contentCnt` always equals the array's length, and the time
// is taken from the scheduler's local clock, so tests that control the clock see their own time.
QJsonObject Gateway::envelope(const QJsonArray& content) const
{
    const QString time = platform::dispatch::Scheduler::current().localNow().toString("yyyy-MM-dd HH:mm:ss");
    return QJsonObject{
        {"time", time},
        {"resultMessage", "SUCCESS"},
        {"statusCode", "200"},
        {"message", ""},
        {"contentCnt", content.size()},
        {"paging", QJsonValue::Null},
        {"content", content},
    };
}

// Records each confirmation as an (email, version) pair, keeping duplicates, and answers with an
// empty content array.
Answer Gateway::confirmInstall(const RecordedRequest& request)
{
    const QString email = formValue(request, "email");
    if (email.isEmpty()) return error(400, "invalid_request");
    confirmed_.append({email, formValue(request, "version")});
    return Answer::json(envelope({}));
}

QJsonObject Gateway::personJson(const GatewayPerson& person) const
{
    QJsonArray images;
    // Image entries exist only for people with a photo file ID. The URLs are built on the running
    // server's base URL, so they point back at this gateway.
    if (person.photoFileId) {
        QUrl download = server_.baseUrl();
        download.setPath(photoPath);
        images.append(QJsonObject{
            {"fileId", *person.photoFileId},
            {"filePath", QStringLiteral("/mobileid/photo/") + person.photoFileName},
            {"viewUrl", download.toString() + QStringLiteral("?view=") + QString::number(*person.photoFileId)},
            {"downloadUrl", person.photoDownloadUrl.isEmpty() ? download.toString() : person.photoDownloadUrl},
            {"size", 2048},
            {"originalFileName", person.photoFileName},
        });
    }
    QJsonObject idcard{{"kind", "IDCARD"}, {"issuedDt", "2023-01-02"}, {"status", "ACTIVE"}, {"image", QJsonArray{}}};
    // A missing expiry is sent as an explicit null rather than being left out, while a missing
    // English name below is left out altogether.
    idcard.insert("expireDt", person.expireDt ? QJsonValue(*person.expireDt) : QJsonValue(QJsonValue::Null));
    QJsonObject mobileId{{"kind", "MOBILEID"}, {"status", "ACTIVE"}, {"image", images}};

    QJsonObject json{
        {"name", person.name},     {"emp", person.emp},   {"email", person.email},
        {"phoneNum", person.phoneNum}, {"rank", person.rank}, {"department", person.department},
        {"idcard", idcard},        {"mobileId", mobileId},
    };
    if (person.nameEng) json.insert("nameEng", *person.nameEng);
    return json;
}

Answer Gateway::userInfo(const RecordedRequest& request)
{
    const QString email = queryValue(request, "email");
    if (email.isEmpty()) return error(400, "invalid_request");
    // A missing or undecryptable User-Token gives nullopt, which never equals the email, so it is
    // refused with 403 just like a token for another person.
    if (openUserToken(request.header("User-Token"), userTokenKey_, userTokenVector_) != email)
        return error(403, "invalid_user_token");
    QJsonArray content;
    for (const GatewayPerson& person : people_)
        if (person.email == email) content.append(personJson(person));
    return Answer::json(envelope(content));
}

} // namespace sandbox

namespace sandbox {

Answer Gateway::gateAuth(const RecordedRequest& request)
{
    const QString userId = queryValue(request, "userId");
    // Only type "P" is accepted. Duplicate employee numbers just assign the same gates again, and
    // an unknown number gives empty content.
    if (queryValue(request, "type") != u"P" || userId.isEmpty()) return error(400, "invalid_request");
    QJsonArray content;
    for (const GatewayPerson& person : people_)
        if (person.emp == userId) content = gatesOf(userId);
    return Answer::json(envelope(content));
}

Answer Gateway::photo(const RecordedRequest& request)
{
    bool numeric = false;
    // A missing or non-numeric id is 400. People without a photo file ID never match, so their id
    // falls through to 404.
    const qint64 id = queryValue(request, "id").toLongLong(&numeric);
    if (!numeric) return error(400, "invalid_request");
    for (const GatewayPerson& person : people_)
        if (person.photoFileId == id) return Answer(200, portraitPng(id), "image/png");
    return error(404, "not_found");
}

} // namespace sandbox

namespace sandbox {

// Car 1 is paid with six months of costs, car 2 is unpaid with three months, and car 3 has no lot
// and no months.
QList<GatewayCar> Gateway::fixtureCars()
{
    return {
        {1, QStringLiteral("12가 3456"), QStringLiteral("쏘나타"), QStringLiteral("HQ-P1"), QStringLiteral("PAID"),
         {{2023, 11, 150000, 21}, {2023, 12, 150000, 19}, {2024, 1, 150000, 22},
          {2024, 2, 120000, 16}, {2024, 3, 150000, 20}, {2024, 4, 75000, 9}}},
        {2, QStringLiteral("34나 5678"), QStringLiteral("아이오닉 5"), QStringLiteral("HGR-P2"), QStringLiteral("UNPAID"),
         {{2024, 2, 60000, 12}, {2024, 3, 55000, 11}, {2024, 4, 40000, 8}}},
        {3, QStringLiteral("56다 7890"), QStringLiteral("포터"), std::nullopt, QStringLiteral("NONE"), {}},
    };
}

Answer Gateway::parkingRecords(const RecordedRequest& request)
{
    // The employee number must be present but may be empty; an empty or unknown number gives an
    // empty list rather than an error.
    if (!request.query.hasQueryItem(QStringLiteral("employeeNumber"))) return error(400, "invalid_request");
    QJsonArray content;
    const auto it = cars_.find(queryValue(request, "employeeNumber"));
    for (const GatewayCar& car : it == cars_.end() ? QList<GatewayCar>() : it->second) {
        QJsonObject json{{"no", car.no},
                         {"carNumber", car.carNumber},
                         {"carName", car.carName},
                         {"paymentStatus", car.paymentStatus}};
        // A car without a lot code is sent without the field at all.
        if (car.parkingLotCode) json.insert("parkingLotCode", *car.parkingLotCode);
        content.append(json);
    }
    return Answer::json(envelope(content));
}

Answer Gateway::parkingCost(const RecordedRequest& request)
{
    const QString lot = queryValue(request, "parkingLotCode");
    // All four query items are needed, and the driver and late types must be exactly MEM and NOR,
    // or the answer is 400.
    if (!request.query.hasQueryItem(QStringLiteral("employeeNumber")) || lot.isEmpty()
        || queryValue(request, "driverType") != u"MEM" || queryValue(request, "lateType") != u"NOR")
        return error(400, "invalid_request");
    QJsonArray content;
    const auto it = cars_.find(queryValue(request, "employeeNumber"));
    for (const GatewayCar& car : it == cars_.end() ? QList<GatewayCar>() : it->second) {
        // A car without a lot compares unequal to any lot, so it never contributes months. For lot
        // HQ-P1 the answer has six rows, all for car 1.
        if (car.parkingLotCode != lot) continue;
        for (const GatewayCar::Month& month : car.months)
            content.append(QJsonObject{{"parkingYear", month.year},
                                       {"parkingMonth", month.month},
                                       {"cost", month.cost},
                                       {"parkingCount", month.days},
                                       {"carNumber", car.carNumber}});
    }
    return Answer::json(envelope(content));
}

namespace {

// A notice far longer than the screen, as an editor's export sends it: a
// style sheet link before thirty numbered paragraphs and a last line.
QString longNoticeBody()
{
    QString body = QStringLiteral("<link rel=\"stylesheet\" href=\"https://intranet.nvx-air.example/css/notice.css\">"
                                  "<p>상반기 출입 통제 구역 변경 사항을 아래와 같이 안내합니다.</p>");
    // Thirty paragraphs, each repeating its index twice through the same placeholder.
    for (int i = 1; i <= 30; ++i)
        body += QStringLiteral("<p>%1. 변경 구역 %1: 해당 구역은 모바일 출입증으로만 출입할 수 있으며, "
                               "출입 기록은 보안팀이 매일 확인합니다.</p>")
                    .arg(i);
    return body + QStringLiteral("<p>이상입니다. 문의는 보안팀으로 해 주세요.</p>");
}

} // namespace

// Four notices linked by prevID and nextID, from 100 up to 103. The newest has a null nextID. The
// two oldest have no prevID, and the third lacks the flag and the user and date fields, so readers
// must cope with missing keys.
QJsonArray Gateway::fixtureNotices()
{
    return {
        QJsonObject{{"rowNum", 1},
                    {"id", 103},
                    {"prevID", 102},
                    {"nextID", QJsonValue::Null},
                    {"title", "모바일 출입증 앱 업데이트 안내"},
                    {"content", "<p>모바일 출입증 앱이 <b>1.2</b> 버전으로 업데이트되었습니다.</p>"
                                "<p>출입 게이트 인식이 빨라졌습니다.<br>앱을 최신 버전으로 유지해 주세요.</p>"},
                    {"topYn", true},
                    {"createUser", "admin01"},
                    {"createDt", "2024-04-01 09:00:00"},
                    {"updateDt", "2024-04-01 09:30:00"},
                    {"updateUser", "총무팀"}},
        QJsonObject{{"rowNum", 2},
                    {"id", 102},
                    {"prevID", 101},
                    {"nextID", 103},
                    {"title", "본사 R&D 동 주차장 공사 안내"},
                    {"content", "<p>R&amp;D 동 주차장 공사로 4월 8일부터 12일까지 <i>B2 구역</i>을 이용할 수 "
                                "없습니다.</p><ul><li>대체 구역: B3</li><li>문의: 총무팀</li></ul>"},
                    {"topYn", false},
                    {"createUser", "admin02"},
                    {"createDt", "2024-03-28 14:00:00"},
                    {"updateDt", "2024-03-28 14:10:00"},
                    {"updateUser", "시설관리팀"}},
        QJsonObject{{"rowNum", 3},
                    {"id", 101},
                    {"nextID", 102},
                    {"title", "정기 보안 점검 일정"},
                    {"content", "<div>4월 중 정기 보안 점검이 진행됩니다.</div><div>출입 기록을 확인해 주세요.</div>"}},
        QJsonObject{{"rowNum", 4},
                    {"id", 100},
                    {"nextID", 101},
                    // Longer than a line, with an address wider than one.
                    {"title", "2024년 상반기 본사 및 격납고 출입 통제 구역 변경과 모바일 출입증 사용 방법에 관한 "
                              "상세 안내 (전 직원 및 협력사 필독): https://intranet.nvx-air.example/security/"
                              "AccessControlChanges2024FirstHalfMobileIdCardGuide"},
                    {"content", longNoticeBody()},
                    {"topYn", false},
                    {"createUser", "admin01"},
                    {"createDt", "2024-03-15 10:00:00"},
                    {"updateDt", "2024-03-15 10:20:00"},
                    {"updateUser", "보안팀 출입관리 파트 (본사 2층 보안상황실, 내선 2024, 평일 09:00-18:00)"}},
    };
}

Answer Gateway::noticeList(const RecordedRequest& request)
{
    if (!request.query.hasQueryItem(QStringLiteral("noticeType"))) return error(400, "invalid_request");
    // The parameter must be present. Only the value MOBILE returns the fixtures; any other value
    // gives an empty list.
    return Answer::json(envelope(queryValue(request, "noticeType") == u"MOBILE" ? notices_ : QJsonArray()));
}

} // namespace sandbox
