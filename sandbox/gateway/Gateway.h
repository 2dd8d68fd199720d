#pragma once
// The sandbox's stand-in for the company's API gateway, on a LoopbackServer
// (TLS on a loopback port chosen at run time, every request recorded):
// - POST /oauth2/v1/token: the Basic credential must be the client id as user
//   and password, the grant "okta_id_token" with a non-empty ID token that the
//   ID-token check accepts; answers an access token with every field a string;
// - REST calls under /etc-lumeta-pub need "Authorization: Bearer <token>" with
//   a token this gateway issued (401 otherwise):
//   POST .../back/auth/mobileid/confirm-install (form "email", "version"),
//   GET  .../back/hr/employee/login-user-info   ("email"; fixture people; the
//        "User-Token" header must open, with the gateway's own AES code and
//        the shared User-Token key, to that e-mail: 403 otherwise),
//   GET  .../back/gate/admin/gate_auth          ("type" P, "userId": the
//        person's gate authorisations),
//   GET  .../back/common/file/download          ("id": a person's photo, a
//        generated PNG portrait),
//   GET  .../back/parking/parking/find-by-employee-number ("employeeNumber":
//        the cars registered to it),
//   GET  .../back/parking/cost/find             ("employeeNumber",
//        "parkingLotCode", "driverType" MEM, "lateType" NOR: that car's
//        monthly charges, oldest first),
//   GET  .../back/hr/notice/list               ("noticeType" MOBILE: the
//        notices for mobile users, newest first; any other type: none).
// A test can queue any answer for a path (answerNext) and read what was sent
// (requests). Main thread only, like the server under it.
//
//   sandbox::Gateway gateway("SandboxClient0000001");
//   gateway.start();
//   QString host = gateway.host();          // the app's "GatewayHost"
//   gateway.answerNext(sandbox::Gateway::tokenPath, {401});
//   gateway.requests(sandbox::Gateway::userInfoPath);
#include "sandbox/common/LoopbackServer.h"

#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace sandbox {

// One fixture person as the user-info endpoint describes them.
struct GatewayPerson {
    QString email;
    QString name;
    QString emp; // employee number
    QString phoneNum;
    std::optional<QString> nameEng; // absent: the key is left out
    QString rank;
    QString department;
    std::optional<QString> expireDt;
    // The ID photo; no photo: an empty "image" array.
    std::optional<qint64> photoFileId;
    QString photoFileName;
    // Where the photo is downloaded from; empty: this gateway's download endpoint.
    QString photoDownloadUrl = {};
};

// One registered car and its monthly charges.
struct GatewayCar {
    struct Month {
        int year;
        int month;
        qint64 cost;
        qint64 days; // days parked
    };
    qint64 no;
    QString carNumber;
    QString carName;
    std::optional<QString> parkingLotCode; // absent: the key is left out
    QString paymentStatus;
    QList<Month> months;
};

class Gateway {
public:
    static const QString tokenPath;          // "/oauth2/v1/token"
    static const QString basePath;           // "/etc-lumeta-pub"
    static const QString confirmInstallPath; // basePath + "/back/auth/mobileid/confirm-install"
    static const QString userInfoPath;       // basePath + "/back/hr/employee/login-user-info"
    static const QString photoPath;          // basePath + "/back/common/file/download"
    static const QString gateAuthPath;       // basePath + "/back/gate/admin/gate_auth"
    static const QString parkingRecordsPath; // basePath + "/back/parking/parking/find-by-employee-number"
    static const QString parkingCostPath;    // basePath + "/back/parking/cost/find"
    static const QString noticeListPath;     // basePath + "/back/hr/notice/list"

    // The fixture people: an employee with a photo and one without, a
    // partner-company worker with a photo and one without.
    static const QString employeeWithPhoto;    // "gildong.hong@nvx-air.example"
    static const QString employeeWithoutPhoto; // "younghee.kim@nvx-air.example"
    static const QString partnerWithPhoto;     // "minsu.park@partner-works.example"
    static const QString partnerWithoutPhoto;  // "jiwoo.lee@partner-works.example"
    static QList<GatewayPerson> fixturePeople();
    // The cars of employeeWithPhoto's employee number: one with six months of
    // charges, one with three, one without a car-park code (no charges).
    static QList<GatewayCar> fixtureCars();
    // The mobile notices: four, with HTML bodies (an entity, a few tags, a
    // line break); the third lacks its date, author and top flag; the last
    // has a long title with an address wider than a line and a body far
    // longer than the screen that starts with a style sheet link.
    static QJsonArray fixtureNotices();
    // Replaces the mobile notices (each element is served as it is).
    void setNotices(const QJsonArray& notices) { notices_ = notices; }

    // Takes the User-Token key and counter block from the sandbox gateway's
    // settings (settingsPath()); when they cannot be read, every user-info
    // request is refused.
    explicit Gateway(QString clientID);

    // The sandbox gateway's settings file ("UserTokenKey", 32 characters, and
    // "UserTokenVector", 16): $NVX_GATEWAY_CONFIG, else
    // $NVX_SOURCE_DIR/sandbox/gateway/Gateway.plist, else the one in the
    // source tree this was built from.
    static QString settingsPath();
    // Replaces the User-Token key and counter block.
    void setUserTokenSecret(const QByteArray& key, const QByteArray& vector);
    // The e-mail a User-Token value opens to: the Base64 text decoded, each
    // 16-byte block XORed with AES-256(key, counter block i) where block i
    // keeps the vector's first 8 bytes and carries the vector's last 8 as a
    // big-endian number plus i, then the PKCS#7 padding removed. None when
    // any step fails.
    static std::optional<QString> openUserToken(const QByteArray& value, const QByteArray& key,
                                                const QByteArray& vector);
    // The PNG portrait served for a photo file id.
    static QByteArray portraitPng(qint64 fileId);

    // Listens on 127.0.0.1 with TLS. False when it cannot.
    bool start();
    // Scheme, host and port, no trailing slash: the app's "GatewayHost".
    QString host() const;

    LoopbackServer& server() { return server_; }
    void answerNext(const QString& path, Answer answer) { server_.answerNext(path, std::move(answer)); }
    QList<RecordedRequest> requests() const { return server_.requests(); }
    QList<RecordedRequest> requests(const QString& path) const { return server_.requests(path); }

    // A fresh access token that REST calls accept (as if exchanged earlier).
    QString issueAccessToken();
    // Every access token issued so far, in order.
    QStringList issuedAccessTokens() const { return issued_; }
    // Decides whether an ID token is acceptable (default: any non-empty one).
    void setIdTokenCheck(std::function<bool(const QString&)> check) { idTokenCheck_ = std::move(check); }

    // Adds a person, or replaces the one with the same e-mail.
    void addPerson(const GatewayPerson& person);
    // The install confirmations received, as (email, version).
    QList<QPair<QString, QString>> confirmedInstalls() const { return confirmed_; }

    // Adds a REST endpoint whose handler runs only for a valid Bearer token.
    void routeRest(const QByteArray& method, const QString& path, LoopbackServer::Handler handler);
    bool hasValidBearer(const RecordedRequest& request) const;

private:
    Answer exchangeToken(const RecordedRequest& request);
    Answer confirmInstall(const RecordedRequest& request);
    Answer userInfo(const RecordedRequest& request);
    Answer gateAuth(const RecordedRequest& request);
    Answer photo(const RecordedRequest& request);
    Answer parkingRecords(const RecordedRequest& request);
    Answer parkingCost(const RecordedRequest& request);
    Answer noticeList(const RecordedRequest& request);
    QJsonObject envelope(const QJsonArray& content) const;
    QJsonObject personJson(const GatewayPerson& person) const;

    QString clientID_;
    LoopbackServer server_;
    QStringList issued_;
    std::set<QString> accepted_;
    std::function<bool(const QString&)> idTokenCheck_;
    QList<GatewayPerson> people_;
    // Cars by employee number.
    std::map<QString, QList<GatewayCar>> cars_;
    QJsonArray notices_;
    QList<QPair<QString, QString>> confirmed_;
    QByteArray userTokenKey_;
    QByteArray userTokenVector_;
};

} // namespace sandbox
