/*
 * Reads XML property lists into QVariant trees and writes QVariant trees back as XML through
 * libplist. On reading, parse turns away the binary form and XmlReader walks the XML tokens,
 * keeping a stack of frames for the open arrays and dictionaries; each finished value goes through
 * add, which places it in the top frame or makes it the root. The first failure is kept and stops
 * the walk. On writing, toNode builds a libplist tree recursively, toXml serialises it, and
 * writeFileAtomically creates the folder, keeps the owner bits of the file it replaces and counts
 * every byte before the save is committed.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/AppHome.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace platform::plist {
namespace {

using NodePtr = std::unique_ptr<std::remove_pointer_t<plist_t>, decltype(&plist_free)>;

// Seconds between the Unix epoch and the property-list epoch (2001-01-01).
constexpr qint64 kPlistEpochOffset = 978307200;

// UTF-8 of `text` with what XML 1.0 cannot carry replaced by U+FFFD, so that
// the file reads back (a raw control character would make it unreadable).
QByteArray xmlSafe(const QString& text)
{
    QString safe = text;
    for (qsizetype i = 0; i < safe.size(); ++i) {
        const char16_t c = safe.at(i).unicode();
        const bool control = c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
        bool loneSurrogate = false;
        if (QChar::isHighSurrogate(c)) {
            // A valid surrogate pair is kept whole by stepping over its low half.
            if (i + 1 < safe.size() && QChar::isLowSurrogate(safe.at(i + 1).unicode())) ++i;
            else loneSurrogate = true;
        } else if (QChar::isLowSurrogate(c)) {
            loneSurrogate = true;
        }
        // U+FFFE and U+FFFF are noncharacters that XML excludes.
        if (control || loneSurrogate || c == 0xFFFE || c == 0xFFFF) safe[i] = QChar::ReplacementCharacter;
    }
    return safe.toUtf8();
}

// Reads the XML form with an explicit stack, so the depth bound, not the
// machine's stack, decides how deep a file may nest.
class XmlReader {
public:
    explicit XmlReader(const QByteArray& bytes) : xml_(bytes) {}

    std::optional<QVariant> read(QString* error)
    {
        bool sawPlist = false;
        while (!failed_ && !xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::StartElement: {
                const auto name = xml_.name();
                // Only the first <plist> seen before any value counts as the wrapper; any later
                // one goes to startElement and fails there as an unknown element.
                if (name == u"plist" && !sawPlist && !root_ && frames_.empty()) sawPlist = true;
                else startElement(name);
                break;
            }
            case QXmlStreamReader::EndElement:
                // Only containers push frames; the end tags of other elements are consumed by
                // readElementText and never reach this loop.
                if (xml_.name() == u"array" || xml_.name() == u"dict") endContainer();
                break;
            case QXmlStreamReader::Characters:
                // Whitespace between elements is allowed; any other text fails.
                if (!xml_.isWhitespace()) fail(QStringLiteral("text outside a value"));
                break;
            default:
                break;
            }
        }
        if (!failed_ && xml_.hasError()) fail(xml_.errorString());
        // An unclosed <dict>, for example, leaves a frame on the stack and fails here.
        if (!failed_ && (!root_ || !frames_.empty())) fail(QStringLiteral("no value"));
        if (failed_) {
            if (error) *error = QStringLiteral("not a property list: %1").arg(reason_);
            return std::nullopt;
        }
        return root_;
    }

private:
    // dictionary chooses which of list and map collects the children; key holds a dictionary key
    // waiting for its value.
    struct Frame {
        bool dictionary = false;
        QVariantList list;
        QVariantMap map;
        std::optional<QString> key;
    };

    void fail(const QString& reason)
    {
        // Only the first reason is kept, since later failures usually follow from it.
        if (failed_) return;
        failed_ = true;
        reason_ = reason;
    }

    void startElement(QStringView name)
    {
        if (name == u"array" || name == u"dict") {
            // The check comes before the push, so a container one level past kMaxDepth fails
            // instead of being opened.
            if (frames_.size() >= std::size_t(kMaxDepth)) return fail(QStringLiteral("nested too deeply"));
            frames_.push_back(Frame{name == u"dict", {}, {}, {}});
            return;
        }
        if (name == u"key") {
            // A key is valid only directly in a dictionary with no key already pending.
            if (frames_.empty() || !frames_.back().dictionary || frames_.back().key)
                return fail(QStringLiteral("a key out of place"));
            const QString key = text();
            // A key whose text failed to read is not stored.
            if (!failed_) frames_.back().key = key;
            return;
        }
        if (name == u"true" || name == u"false") {
            const bool value = name == u"true";
            // <true/> and <false/> must be empty.
            if (!text().isEmpty()) return fail(QStringLiteral("a Boolean with content"));
            return add(value);
        }
        if (name == u"string") {
            const QString value = text();
            return add(value);
        }
        // A value that cannot be converted arrives as no value, and add reports it as malformed.
        if (name == u"integer") return add(integer(text()));
        if (name == u"real") return add(real(text()));
        if (name == u"data") return add(data(text()));
        if (name == u"date") return add(date(text()));
        fail(QStringLiteral("unknown element <%1>").arg(name));
    }

    void endContainer()
    {
        if (frames_.empty()) return fail(QStringLiteral("unbalanced container"));
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        // A dictionary that closes with a key still pending has lost that key's value.
        if (frame.key) return fail(QStringLiteral("a key without a value"));
        // The finished container is added to its parent, or becomes the root, like any other
        // value.
        add(frame.dictionary ? QVariant(frame.map) : QVariant(frame.list));
    }

    void add(const std::optional<QVariant>& value)
    {
        if (failed_) return;
        if (!value) return fail(QStringLiteral("a malformed value"));
        if (frames_.empty()) {
            // A second top-level value makes the file unreadable instead of replacing the first.
            if (root_) return fail(QStringLiteral("more than one root value"));
            root_ = *value;
            return;
        }
        Frame& top = frames_.back();
        if (!top.dictionary) {
            top.list.append(*value);
            return;
        }
        if (!top.key) return fail(QStringLiteral("a value without a key"));
        top.map.insert(*top.key, *value);
        // Clearing the key makes the next value need a key of its own.
        top.key.reset();
    }

    // The element's text; child elements make the input unreadable.
    QString text()
    {
        // ErrorOnUnexpectedElement makes a child element set the reader's error, which the caller
        // then sees as a failure.
        const QString value = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (xml_.hasError()) fail(xml_.errorString());
        return value;
    }

    static std::optional<QVariant> integer(const QString& text)
    {
        const QString trimmed = text.trimmed();
        bool ok = false;
        const qint64 value = trimmed.toLongLong(&ok, 10);
        // For example "-5" gives -5.
        if (ok) return QVariant::fromValue<qint64>(value);
        // Unsigned values past the signed range are kept as their bit pattern,
        // which is how negative numbers written as unsigned read back.
        const quint64 unsignedValue = trimmed.toULongLong(&ok, 10);
        // For example "18446744073709551615" does not fit qint64, reads as unsigned, and the cast
        // gives -1.
        if (ok) return QVariant::fromValue<qint64>(static_cast<qint64>(unsignedValue));
        return std::nullopt;
    }

    static std::optional<QVariant> real(const QString& text)
    {
        // Lowercasing lets "NaN" and "INF" match the special spellings.
        const QString trimmed = text.trimmed().toLower();
        if (trimmed == u"nan") return std::numeric_limits<double>::quiet_NaN();
        if (trimmed == u"inf" || trimmed == u"+inf" || trimmed == u"infinity" || trimmed == u"+infinity")
            return std::numeric_limits<double>::infinity();
        if (trimmed == u"-inf" || trimmed == u"-infinity") return -std::numeric_limits<double>::infinity();
        bool ok = false;
        const double value = trimmed.toDouble(&ok);
        if (!ok) return std::nullopt;
        return value;
    }

    static std::optional<QVariant> data(const QString& text)
    {
        QByteArray base64 = text.toLatin1();
        // Base64 in a file is often wrapped over several lines, so whitespace is dropped before
        // decoding.
        base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
        // Any other character outside the base64 alphabet fails the value instead of being
        // skipped.
        auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        return *decoded;
    }

    static std::optional<QVariant> date(const QString& text)
    {
        QDateTime value = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        if (!value.isValid()) return std::nullopt;
        // Dates are kept in UTC whatever offset the text gave.
        return value.toUTC();
    }

    QXmlStreamReader xml_;
    std::vector<Frame> frames_;
    std::optional<QVariant> root_;
    bool failed_ = false;
    QString reason_;
};

plist_t toNode(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        // Signed values are passed as their 64-bit pattern; integer() maps a pattern past the
        // signed range back to the negative value.
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case QMetaType::QDateTime: {
        // For example Unix 978307200123 ms gives 123 ms, so 0 seconds and 123000 microseconds;
        // -1500 ms gives -1 second and -500000 microseconds, because C++ division truncates toward
        // zero.
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
        return plist_new_date(static_cast<int32_t>(ms / 1000), static_cast<int32_t>((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        // A QStringList's items come back from toList as strings and take the default branch.
        for (const QVariant& item : value.toList()) plist_array_append_item(array, toNode(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            plist_dict_set_item(dict, xmlSafe(it.key()).constData(), toNode(it.value()));
        return dict;
    }
    default:
        // Any other type is written as its string form, and one with no string conversion becomes
        // an empty string.
        return plist_new_string(xmlSafe(value.toString()).constData());
    }
}

} // namespace

std::optional<QVariant> parse(const QByteArray& bytes, QString* error)
{
    // "bplist" begins every binary property list.
    if (bytes.startsWith("bplist")) {
        if (error) *error = QStringLiteral("a binary property list (only the XML form is read)");
        return std::nullopt;
    }
    return XmlReader(bytes).read(error);
}

std::optional<QVariant> readFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    return parse(file.readAll(), error);
}

std::optional<QVariantMap> readDictionaryFile(const QString& path, QString* error)
{
    const auto value = readFile(path, error);
    if (!value) return std::nullopt;
    if (value->typeId() != QMetaType::QVariantMap) {
        // A file that parsed but holds an array or a single value is refused as a dictionary.
        if (error) *error = QStringLiteral("its top level is not a dictionary");
        return std::nullopt;
    }
    return value->toMap();
}

QByteArray toXml(const QVariant& value)
{
    // NodePtr frees the whole libplist tree when toXml returns.
    NodePtr root(toNode(value), &plist_free);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    QByteArray bytes(xml, static_cast<qsizetype>(length));
    // plist_to_xml allocates the text with malloc; it is copied into the QByteArray before being
    // freed.
    std::free(xml);
    return bytes;
}

bool writeFileAtomically(const QString& path, const QVariant& value, QString* error)
{
    auto failed = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    // New folders on the way are created private to the owner.
    if (!makePrivateFolder(folder)) return failed(QStringLiteral("cannot create folder %1").arg(folder));
    const QByteArray bytes = toXml(value);
    // The new file is the owner's alone; one that replaces another keeps that
    // one's owner bits, so a save never gives back access the owner took away.
    // (Qt's "User" flags say what this process may do, not what the mode says.)
    constexpr auto owners = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFileInfo existing(path);
    // A replaced file with mode 0400 gives ReadOwner alone, so the save stays read-only; a new
    // file gets 0600.
    const auto permissions = existing.isFile() ? existing.permissions() & owners : QFile::ReadOwner | QFile::WriteOwner;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return failed(file.errorString());
    // QSaveFile commits a short write (a full disk, a size limit) as if it
    // were whole, so every byte is counted before the rename.
    file.setPermissions(permissions);
    const qint64 written = file.write(bytes);
    if (written != bytes.size() || !file.flush()) {
        // A Qt error supplies its own text; otherwise the reason reads, for example, "short write
        // (100 of 250 bytes)".
        const QString reason = written < 0 || file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QStringLiteral("short write (%1 of %2 bytes)").arg(written).arg(bytes.size());
        // Cancelling discards the temporary file, so the file at `path` is left as it was.
        file.cancelWriting();
        return failed(reason);
    }
    // Commit renames the temporary file over `path`; until then readers see the old content.
    if (!file.commit()) return failed(file.errorString());
    return true;
}

} // namespace platform::plist
