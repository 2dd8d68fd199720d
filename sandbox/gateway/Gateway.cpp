#include "sandbox/gateway/Gateway.h"

#include "platform/dispatch/Scheduler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>

namespace sandbox {

const QString Gateway::tokenPath = QStringLiteral("/oauth2/v1/token");
const QString Gateway::basePath = QStringLiteral("/etc-lumeta-pub");
const QString Gateway::confirmInstallPath = Gateway::basePath + QStringLiteral("/back/auth/mobileid/confirm-install");
const QString Gateway::userInfoPath = Gateway::basePath + QStringLiteral("/back/hr/employee/login-user-info");
const QString Gateway::photoPath = Gateway::basePath + QStringLiteral("/back/common/file/download");

const QString Gateway::employeeWithPhoto = QStringLiteral("gildong.hong@nvx-air.example");
const QString Gateway::employeeWithoutPhoto = QStringLiteral("younghee.kim@nvx-air.example");
const QString Gateway::partnerWithPhoto = QStringLiteral("minsu.park@partner-works.example");
const QString Gateway::partnerWithoutPhoto = QStringLiteral("jiwoo.lee@partner-works.example");

namespace {

Answer error(int status, const char* code)
{
    Answer answer = Answer::json(QJsonObject{{"error", QString::fromLatin1(code)}}, status);
    if (status == 401) answer.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
    return answer;
}

QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString formValue(const RecordedRequest& request, const QString& name)
{
    return request.form().queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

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

Gateway::Gateway(QString clientID)
    : clientID_(std::move(clientID)),
      idTokenCheck_([](const QString& idToken) { return !idToken.isEmpty(); }),
      people_(fixturePeople())
{
    server_.route("POST", tokenPath, [this](const RecordedRequest& r) { return exchangeToken(r); });
    routeRest("POST", confirmInstallPath, [this](const RecordedRequest& r) { return confirmInstall(r); });
    routeRest("GET", userInfoPath, [this](const RecordedRequest& r) { return userInfo(r); });
}

bool Gateway::start() { return server_.start(); }

QString Gateway::host() const { return server_.baseUrl().toString(); }

QString Gateway::issueAccessToken()
{
    const QString token = randomToken(24);
    issued_.append(token);
    accepted_.insert(token);
    return token;
}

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
    server_.route(method, path, [this, handler = std::move(handler)](const RecordedRequest& r) {
        if (!hasValidBearer(r)) return error(401, "invalid_token");
        return handler(r);
    });
}

bool Gateway::hasValidBearer(const RecordedRequest& request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer ")) return false;
    return accepted_.count(QString::fromUtf8(authorization.mid(7))) == 1;
}

Answer Gateway::exchangeToken(const RecordedRequest& request)
{
    const QByteArray expected = "Basic " + (clientID_ + QLatin1Char(':') + clientID_).toUtf8().toBase64();
    if (request.header("Authorization") != expected) return error(401, "invalid_client");
    if (formValue(request, "grant_type") != u"okta_id_token") return error(400, "unsupported_grant_type");
    const QString idToken = formValue(request, "okta_id_token");
    if (idToken.isEmpty()) return error(400, "invalid_request");
    if (!idTokenCheck_(idToken)) return error(400, "invalid_grant");

    return Answer::json(QJsonObject{
        {"token_type", "Bearer"},
        {"access_token", issueAccessToken()},
        {"refresh_token", randomToken(24)},
        {"expires_in", "3599"},
        {"refresh_token_expires_in", "86399"},
    });
}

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
    if (person.photoFileId) {
        QUrl download = server_.baseUrl();
        download.setPath(photoPath);
        images.append(QJsonObject{
            {"fileId", *person.photoFileId},
            {"filePath", QStringLiteral("/mobileid/photo/") + person.photoFileName},
            {"viewUrl", download.toString() + QStringLiteral("?view=") + QString::number(*person.photoFileId)},
            {"downloadUrl", download.toString()},
            {"size", 2048},
            {"originalFileName", person.photoFileName},
        });
    }
    QJsonObject idcard{{"kind", "IDCARD"}, {"issuedDt", "2023-01-02"}, {"status", "ACTIVE"}, {"image", QJsonArray{}}};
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
    const QString email = request.query.queryItemValue("email", QUrl::FullyDecoded);
    if (email.isEmpty()) return error(400, "invalid_request");
    QJsonArray content;
    for (const GatewayPerson& person : people_)
        if (person.email == email) content.append(personJson(person));
    return Answer::json(envelope(content));
}

} // namespace sandbox
