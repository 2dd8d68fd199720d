#pragma once
// Gateway JSON to and from records. Reading is strict: keys match exactly, a
// value must have the JSON type of its field (no conversion), and the first
// failure ends the decoding with a DecodingError that says what went wrong
// and where ("content[0].mobileId.image[0].fileId"). Writing keeps the order
// in which the record adds its keys. Pure; any thread.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace nvxmid {

class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// One JSON object being decoded, with the path that leads to it.
class JsonReader {
public:
    // The top level of `body`: it must parse as JSON and be an object.
    static JsonReader document(const QByteArray& body);
    // `value` at `path`: it must be an object.
    JsonReader(const QJsonValue& value, QString path);

    QString text(const QString& key) const;
    qint64 integer(const QString& key) const;
    // Missing or null: absent; otherwise it must be a string.
    std::optional<QString> optionalText(const QString& key) const;
    // Present with any value, null included.
    void requirePresent(const QString& key) const;
    JsonReader object(const QString& key) const;
    // A JSON array whose elements each decode with `element`, in order.
    template <typename T>
    QList<T> array(const QString& key, const std::function<T(const JsonReader&)>& element) const
    {
        const QJsonArray items = required(key, QJsonValue::Array, "an array").toArray();
        QList<T> out;
        out.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i)
            out.append(element(JsonReader(items.at(i), childPath(key) + QStringLiteral("[%1]").arg(i))));
        return out;
    }

private:
    QJsonValue required(const QString& key, QJsonValue::Type type, const char* expected) const;
    QString childPath(const QString& key) const;

    QJsonObject object_;
    QString path_;
};

// Compact JSON text of an object whose keys keep the order they were added in.
class JsonWriter {
public:
    JsonWriter& add(const QString& key, const QJsonValue& value);
    // `json` is already JSON text (a nested record).
    JsonWriter& addRaw(const QString& key, const QByteArray& json);
    QByteArray text() const { return "{" + members_.join(',') + "}"; }

private:
    QList<QByteArray> members_;
};

// Compact JSON text of an array of already written elements.
QByteArray jsonArrayText(const QList<QByteArray>& elements);

// Field by field reading for records whose every field is optional: a value
// is taken only when it has the field's JSON type, and is absent otherwise
// (missing key, null, another type). Nothing is converted: digits inside a
// string give no integer.
// A number with a whole value that fits in 64 bits.
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key);
// A string.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key);
// true or false.
std::optional<bool> optionalBool(const QJsonObject& object, const QString& key);
// Compact JSON text of one element of an answer, for console lines.
QString compactJsonText(const QJsonValue& value);

} // namespace nvxmid
