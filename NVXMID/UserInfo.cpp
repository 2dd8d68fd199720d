/*
 * Converts the login user-info answer to and from JSON text. UserInfo holds the envelope and a
 * list of Content; each Content holds two Idcard objects, and each Idcard holds a list of Image.
 * Decoding reads top-down through JsonReader. Encoding builds each nested object's text bottom-up
 * and splices it in raw with JsonWriter, writing optional text only when it is present.
 */
#include "NVXMID/UserInfo.h"

#include "NVXMID/GatewayJson.h"

namespace nvxmid {
namespace {

// Leaves the key out altogether when the text is absent.
void addOptional(JsonWriter& writer, const QString& key, const std::optional<QString>& text)
{
    if (text) writer.add(key, *text);
}

// Encodes each item to its own JSON text and joins those texts, in list order, into one JSON array
// text for addRaw.
template <typename T>
QByteArray encodeAll(const QList<T>& items)
{
    QList<QByteArray> out;
    for (const T& item : items) out.append(item.encode());
    return jsonArrayText(out);
}

} // namespace

// The JSON spells fileId, viewUrl and downloadUrl differently from the members; encode uses the
// same keys, so the two stay symmetric.
Image Image::decode(const JsonReader& json)
{
    Image image;
    image.fileID = json.integer(QStringLiteral("fileId"));
    image.filePath = json.text(QStringLiteral("filePath"));
    image.viewURL = json.text(QStringLiteral("viewUrl"));
    image.downloadURL = json.text(QStringLiteral("downloadUrl"));
    image.size = json.integer(QStringLiteral("size"));
    image.originalFileName = json.text(QStringLiteral("originalFileName"));
    return image;
}

QByteArray Image::encode() const
{
    return JsonWriter()
        .add(QStringLiteral("fileId"), fileID)
        .add(QStringLiteral("filePath"), filePath)
        .add(QStringLiteral("viewUrl"), viewURL)
        .add(QStringLiteral("downloadUrl"), downloadURL)
        .add(QStringLiteral("size"), size)
        .add(QStringLiteral("originalFileName"), originalFileName)
        .text();
}

Idcard Idcard::decode(const JsonReader& json)
{
    Idcard card;
    card.kind = json.text(QStringLiteral("kind"));
    // Only the two dates are optional, and encode leaves them out when absent.
    card.issuedDt = json.optionalText(QStringLiteral("issuedDt"));
    card.expireDt = json.optionalText(QStringLiteral("expireDt"));
    card.status = json.text(QStringLiteral("status"));
    // Each element of the image array is decoded with Image::decode, in array order.
    card.image = json.array<Image>(QStringLiteral("image"), &Image::decode);
    return card;
}

QByteArray Idcard::encode() const
{
    JsonWriter writer;
    writer.add(QStringLiteral("kind"), kind);
    addOptional(writer, QStringLiteral("issuedDt"), issuedDt);
    addOptional(writer, QStringLiteral("expireDt"), expireDt);
    writer.add(QStringLiteral("status"), status);
    writer.addRaw(QStringLiteral("image"), encodeAll(image));
    return writer.text();
}

Content Content::decode(const JsonReader& json)
{
    Content content;
    content.name = json.text(QStringLiteral("name"));
    content.emp = json.text(QStringLiteral("emp"));
    content.email = json.text(QStringLiteral("email"));
    content.phoneNum = json.text(QStringLiteral("phoneNum"));
    content.rank = json.text(QStringLiteral("rank"));
    content.department = json.text(QStringLiteral("department"));
    // The same Idcard shape is decoded for both idcard and mobileId.
    content.idcard = Idcard::decode(json.object(QStringLiteral("idcard")));
    content.nameEng = json.optionalText(QStringLiteral("nameEng"));
    content.mobileID = Idcard::decode(json.object(QStringLiteral("mobileId")));
    return content;
}

QByteArray Content::encode() const
{
    JsonWriter writer;
    writer.add(QStringLiteral("name"), name)
        .add(QStringLiteral("emp"), emp)
        .add(QStringLiteral("email"), email)
        .add(QStringLiteral("phoneNum"), phoneNum)
        .add(QStringLiteral("rank"), rank)
        .add(QStringLiteral("department"), department)
        .addRaw(QStringLiteral("idcard"), idcard.encode());
    // nameEng is written between idcard and mobileId, the order decode reads them in.
    addOptional(writer, QStringLiteral("nameEng"), nameEng);
    writer.addRaw(QStringLiteral("mobileId"), mobileID.encode());
    return writer.text();
}

UserInfo UserInfo::decode(const QByteArray& body)
{
    const JsonReader json = JsonReader::document(body);
    UserInfo info;
    info.time = json.text(QStringLiteral("time"));
    info.resultMessage = json.text(QStringLiteral("resultMessage"));
    info.statusCode = json.text(QStringLiteral("statusCode"));
    info.message = json.text(QStringLiteral("message"));
    info.contentCnt = json.integer(QStringLiteral("contentCnt"));
    // paging is only checked for; its contents are not kept, and encode writes an empty object in
    // its place.
    json.requirePresent(QStringLiteral("paging"));
    info.content = json.array<Content>(QStringLiteral("content"), &Content::decode);
    return info;
}

QByteArray UserInfo::encode() const
{
    // The envelope keys come first, then paging as {} and the content list spliced in as a raw
    // array.
    return JsonWriter()
        .add(QStringLiteral("time"), time)
        .add(QStringLiteral("resultMessage"), resultMessage)
        .add(QStringLiteral("statusCode"), statusCode)
        .add(QStringLiteral("message"), message)
        .add(QStringLiteral("contentCnt"), contentCnt)
        .addRaw(QStringLiteral("paging"), "{}")
        .addRaw(QStringLiteral("content"), encodeAll(content))
        .text();
}

} // namespace nvxmid
