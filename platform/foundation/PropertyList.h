#pragma once
// Property lists (XML or binary) to and from QVariant, through libplist.
// A property-list value maps to QVariant as: string -> QString, boolean ->
// bool, integer -> qint64, real -> double, data -> QByteArray, date ->
// QDateTime, array -> QVariantList, dictionary -> QVariantMap.
#include <QString>
#include <QVariant>
#include <optional>

namespace platform::plist {

// Parses XML or binary property-list bytes; no value when they do not parse.
std::optional<QVariant> parse(const QByteArray& bytes);

// Reads and parses a file; no value when it is missing or does not parse
// (`error`, when given, says which).
std::optional<QVariant> readFile(const QString& path, QString* error = nullptr);

// Serialises as an XML property list. Values of other QVariant types are
// written as their text form.
QByteArray toXml(const QVariant& value);

// Writes the value as an XML property list atomically (temporary file, then
// rename), creating missing folders. False on failure.
bool writeFileAtomically(const QString& path, const QVariant& value, QString* error = nullptr);

} // namespace platform::plist
