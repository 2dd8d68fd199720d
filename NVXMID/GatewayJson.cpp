/*
 * Strict decoding and ordered encoding of gateway JSON. JsonReader::document parses the body and
 * demands a top-level object. Each reader then holds one object with its dotted path. text,
 * integer and array go through required, which checks presence, then null, then type, and throws a
 * DecodingError naming the path. The optional* helpers read values leniently, giving none instead
 * of throwing. JsonWriter stores members as finished text in call order, writing single values
 * through a wrapped QJsonDocument.
 */
#include "NVXMID/GatewayJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace nvxmid {
namespace {

// Names the found type in error messages; Undefined reads "nothing".
QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

// An empty path means the top-level object.
QString where(const QString& path) { return path.isEmpty() ? QStringLiteral("the top level") : path; }

} // namespace

JsonReader JsonReader::document(const QByteArray& body)
{
    if (body.isEmpty()) throw DecodingError(QStringLiteral("The answer has no body."));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The answer is not valid JSON: %1 at offset %2.")
                                .arg(error.errorString())
                                .arg(error.offset));
    // Checked here so a top-level array gets its own message rather than the constructor's.
    if (document.isArray()) throw DecodingError(QStringLiteral("Expected an object at the top level, found an array."));
    return JsonReader(document.object(), QString());
}

JsonReader::JsonReader(const QJsonValue& value, QString path) : path_(std::move(path))
{
    if (!value.isObject())
        throw DecodingError(QStringLiteral("Expected an object at %1, found %2.").arg(where(path_), typeName(value)));
    object_ = value.toObject();
}

QString JsonReader::childPath(const QString& key) const
{
    // Example: path "content[0]" and key "mobileId" give "content[0].mobileId"; at the top level
    // it is just the key.
    return path_.isEmpty() ? key : path_ + QLatin1Char('.') + key;
}

QJsonValue JsonReader::required(const QString& key, QJsonValue::Type type, const char* expected) const
{
    const auto it = object_.constFind(key);
    if (it == object_.constEnd())
        throw DecodingError(QStringLiteral("No value for the key \"%1\" at %2.").arg(key, where(path_)));
    const QJsonValue value = it.value();
    // A present key with null fails here, before the type check.
    if (value.isNull())
        throw DecodingError(QStringLiteral("Expected %1 at %2, found null.").arg(QLatin1String(expected), childPath(key)));
    if (value.type() != type)
        throw DecodingError(QStringLiteral("Expected %1 at %2, found %3.")
                                .arg(QLatin1String(expected), childPath(key), typeName(value)));
    return value;
}

QString JsonReader::text(const QString& key) const { return required(key, QJsonValue::String, "a string").toString(); }

namespace {

// toInteger gives its default for fractions and for values beyond 64 bits;
// two different defaults tell those apart from a real value.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    // Example: 2.5 gives 2 and 3 for the two defaults, so it is rejected; 3.0 gives 3 both times;
    // 1e20 falls back to the two defaults and is rejected.
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1)) return std::nullopt;
    return first;
}

} // namespace

qint64 JsonReader::integer(const QString& key) const
{
    const QJsonValue value = required(key, QJsonValue::Double, "a whole number");
    const std::optional<qint64> whole = wholeNumber(value);
    // With 17 significant digits, 2.5 prints as "2.5" and 1e20 as "1e+20".
    if (!whole)
        throw DecodingError(QStringLiteral("Expected a whole number that fits in 64 bits at %1, found %2.")
                                .arg(childPath(key), QString::number(value.toDouble(), 'g', 17)));
    return *whole;
}

std::optional<QString> JsonReader::optionalText(const QString& key) const
{
    // A missing key reads as Undefined, so missing and null both give none; any other non-string
    // type throws.
    const QJsonValue value = object_.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString())
        throw DecodingError(QStringLiteral("Expected a string at %1, found %2.").arg(childPath(key), typeName(value)));
    return value.toString();
}

void JsonReader::requirePresent(const QString& key) const
{
    // Unlike required, any value passes, null included.
    if (!object_.contains(key))
        throw DecodingError(QStringLiteral("No value for the key \"%1\" at %2.").arg(key, where(path_)));
}

JsonReader JsonReader::object(const QString& key) const
{
    requirePresent(key);
    // The constructor rejects a non-object value, null included, with the child path in its
    // message.
    return JsonReader(object_.value(key), childPath(key));
}

namespace {

QByteArray jsonText(const QJsonValue& value)
{
    // QJsonDocument writes only arrays and objects: wrap, then unwrap.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

JsonWriter& JsonWriter::add(const QString& key, const QJsonValue& value)
{
    return addRaw(key, jsonText(value));
}

JsonWriter& JsonWriter::addRaw(const QString& key, const QByteArray& json)
{
    // The key goes through jsonText too, so it is quoted and escaped like a string value; adding a
    // key twice writes it twice.
    members_.append(jsonText(key) + ':' + json);
    return *this;
}

// Elements are joined as given, so each must already be JSON text; an empty list gives "[]".
QByteArray jsonArrayText(const QList<QByteArray>& elements) { return "[" + QByteArrayList(elements).join(',') + "]"; }

std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key)
{
    // The same whole-number test as integer(), but a failure gives none instead of an error.
    return wholeNumber(object.value(key));
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

// jsonText produces UTF-8, hence fromUtf8.
QString compactJsonText(const QJsonValue& value) { return QString::fromUtf8(jsonText(value)); }

} // namespace nvxmid
