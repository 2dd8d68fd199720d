#pragma once
// Property lists to and from QVariant. A property-list value maps to QVariant
// as: string -> QString, boolean -> bool, integer -> qint64, real -> double,
// data -> QByteArray, date -> QDateTime, array -> QVariantList, dictionary ->
// QVariantMap.
//
// Reading takes the XML form only and uses Qt's XML reader, so that no input,
// however damaged, can reach a parser that asserts or recurses without bound:
// nesting deeper than kMaxDepth, a second root or any text that is not a
// well-formed property list is refused. Binary property lists are refused too
// (convert them with `plistutil -f xml`). Writing goes through libplist.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace platform::plist {

// Arrays and dictionaries nested deeper than this make the input unreadable.
inline constexpr int kMaxDepth = 256;

// Parses XML property-list bytes; no value when they do not parse (`error`,
// when given, says why).
std::optional<QVariant> parse(const QByteArray& bytes, QString* error = nullptr);

// Reads and parses a file; no value when it is missing or does not parse
// (`error`, when given, says which).
std::optional<QVariant> readFile(const QString& path, QString* error = nullptr);

// Reads a file whose property list is a dictionary, as settings files are; no
// value when it is missing, unreadable, no property list or no dictionary
// (`error`, when given, says which, e.g. "Permission denied").
std::optional<QVariantMap> readDictionaryFile(const QString& path, QString* error = nullptr);

// Serialises as an XML property list. Values of other QVariant types are
// written as their text form; characters that XML cannot carry (control
// characters other than tab and line breaks, lone surrogates) become U+FFFD.
QByteArray toXml(const QVariant& value);

// Writes the value as an XML property list atomically: a temporary file in the
// same folder, every write and the flush checked, then a rename, so a failed
// or short write leaves the previous file whole. A new file is private to its
// owner (0600); one that replaces another keeps the owner's bits of that one
// and never the group's or others'. Missing folders are created 0700. False
// on failure.
bool writeFileAtomically(const QString& path, const QVariant& value, QString* error = nullptr);

} // namespace platform::plist
