#pragma once
// The login-user-info answer: the signed-in person's profile and their two
// card records with images. Plain values, decoded strictly (GatewayJson.h):
// required keys present and not null, exact JSON types, whole numbers that
// fit in 64 bits, optional texts absent when missing or null, arrays decoded
// whole or not at all, unknown keys ignored. Each record reads its keys in
// the order of its key list, so the first failure reported is the first in
// that order. encode() writes the same keys in the same order. Any thread.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace nvxmid {

class JsonReader;

// Stands for the answer's "paging" value, which is never inspected.
struct Paging {
    bool operator==(const Paging&) const = default;
};

struct Image {
    qint64 fileID = 0;        // "fileId"
    QString filePath;         // "filePath"
    QString viewURL;          // "viewUrl"
    QString downloadURL;      // "downloadUrl"
    qint64 size = 0;          // "size"
    QString originalFileName; // "originalFileName"

    static Image decode(const JsonReader& json);
    QByteArray encode() const;
    bool operator==(const Image&) const = default;
};

struct Idcard {
    QString kind;
    std::optional<QString> issuedDt;
    std::optional<QString> expireDt;
    QString status;
    QList<Image> image;

    static Idcard decode(const JsonReader& json);
    QByteArray encode() const;
    bool operator==(const Idcard&) const = default;
};

// One person. Key list order: "name", "emp", "email", "phoneNum", "rank",
// "department", "idcard", "nameEng", "mobileId".
struct Content {
    QString name;
    QString emp; // employee number
    QString email;
    QString phoneNum;
    std::optional<QString> nameEng;
    QString rank;
    QString department;
    Idcard idcard;
    Idcard mobileID; // "mobileId"

    static Content decode(const JsonReader& json);
    QByteArray encode() const;
    bool operator==(const Content&) const = default;
};

struct UserInfo {
    QString time;
    QString resultMessage;
    QString statusCode;
    QString message;
    qint64 contentCnt = 0;
    Paging paging;
    QList<Content> content;

    // Throws DecodingError (what failed and where) when the body does not decode.
    static UserInfo decode(const QByteArray& body);
    QByteArray encode() const;
    bool operator==(const UserInfo&) const = default;
};

} // namespace nvxmid
