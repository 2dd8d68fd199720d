/*
 * Keeps one in-memory dictionary per preferences file, shared by every caller through a
 * process-wide registry keyed by path. Each store reads its file lazily on its first read or
 * write, under its own mutex, and sets an unreadable file aside. It writes the whole dictionary
 * back after each set and after each remove that found its key. The typed reads convert whatever
 * type was stored, and writes first turn Qt's numeric and list types into property-list ones. In
 * forgetLoadedValues the registry mutex is taken before each store's mutex.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <map>

namespace platform {
namespace {

// Guards the store map and the refused suite names.
std::mutex registryMutex;
QStringList refusedSuites;

// One store per file, kept for the life of the process, so every caller that
// names the same file shares its values.
std::map<QString, std::shared_ptr<UserDefaults>>& stores()
{
    // Entries are never erased, so the reference standard() returns and every shared store stay
    // valid until the process exits.
    static std::map<QString, std::shared_ptr<UserDefaults>> byPath;
    return byPath;
}

std::shared_ptr<UserDefaults> storeFor(const QString& path)
{
    std::lock_guard lock(registryMutex);
    // operator[] inserts an empty slot for a new path, and the slot is filled just below. The key
    // is the path text as given, so "a/b.plist" and "a//b.plist" get two separate stores.
    auto& slot = stores()[path];
    if (!slot) slot = std::make_shared<UserDefaults>(path);
    return slot;
}

QString bundleIdentifier()
{
    // Falls back to a fixed identifier when the main bundle has no CFBundleIdentifier, so
    // standard() always has a file name.
    return Bundle::main()->string(QStringLiteral("CFBundleIdentifier")).value_or(QStringLiteral("NVXMID"));
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    return *storeFor(AppHome::preferencesPath() + QLatin1Char('/') + bundleIdentifier() + QStringLiteral(".plist"));
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const QString& name)
{
    {
        std::lock_guard lock(registryMutex);
        if (refusedSuites.contains(name)) return nullptr;
    }
    // Besides the names the header lists, a name containing '/' or starting with '.' is refused,
    // so it cannot reach outside the Preferences folder or name a hidden file there. For example,
    // "../x" and ".x" both give null.
    if (name.isEmpty() || name == QStringLiteral("NSGlobalDomain") || name == bundleIdentifier()
        || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return nullptr;
    return storeFor(AppHome::preferencesPath() + QLatin1Char('/') + name + QStringLiteral(".plist"));
}

void UserDefaults::setRefusedSuites(const QStringList& names)
{
    std::lock_guard lock(registryMutex);
    refusedSuites = names;
}

void UserDefaults::forgetLoadedValues()
{
    std::lock_guard registryLock(registryMutex);
    // Each store is cleared under its own lock, and loaded_ = false makes its next read or write
    // load the file again.
    for (const auto& [path, store] : stores()) {
        std::lock_guard lock(store->mutex_);
        store->loaded_ = false;
        store->values_.clear();
    }
}

namespace {
// "<file>.damaged", or "<file>.damaged-2" and up when earlier ones are kept.
QString setAsideName(const QString& path)
{
    const QString base = path + QStringLiteral(".damaged");
    QString name = base;
    // The numbering starts at 2: with "x.damaged" and "x.damaged-2" already present, the name
    // chosen is "x.damaged-3".
    for (int n = 2; QFileInfo::exists(name); ++n) name = base + QLatin1Char('-') + QString::number(n);
    return name;
}
} // namespace

UserDefaults::UserDefaults(QString filePath) : path_(std::move(filePath)) {}

void UserDefaults::loadLocked() const
{
    if (loaded_) return;
    // This is set before reading, so a missing or unreadable file is tried only once per load, and
    // later calls keep whatever is in memory.
    loaded_ = true;
    // A save the process was killed in may have left a whole copy of the
    // store under a temporary name; nothing else would ever remove it.
    removeSaveLeftovers(path_);
    // A missing file means an empty store without a log line; the first save creates the file.
    if (!QFileInfo::exists(path_)) return;
    QString error;
    auto value = plist::readFile(path_, &error);
    // Only a dictionary root is taken. An array or scalar root is handled like a parse failure.
    if (value && value->typeId() == QMetaType::QVariantMap) {
        values_ = value->toMap();
        return;
    }
    // Kept for a person to look at, out of the way of the next save.
    const QString reason = value ? QStringLiteral("not a dictionary") : error;
    const QString aside = setAsideName(path_);
    // The rename moves the bad file out of the way of the next save. If the rename fails, the file
    // stays where it is, and the next save replaces it.
    if (QFile::rename(path_, aside))
        log(QStringLiteral("UserDefaults: unreadable store %1 (%2) set aside as %3; starting empty")
                .arg(path_, reason, QFileInfo(aside).fileName()));
    else
        log(QStringLiteral("UserDefaults: unreadable store %1 (%2) could not be set aside; starting empty")
                .arg(path_, reason));
}

void UserDefaults::saveLocked()
{
    QString error;
    // The whole map is written each time, so values still held after a failed write reach the file
    // with the next successful save.
    if (!plist::writeFileAtomically(path_, values_, &error))
        log(QStringLiteral("UserDefaults: could not write %1 (%2)").arg(path_, error));
}

QVariant UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(mutex_);
    loadLocked();
    return values_.value(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = object(key);
    // Only QString, LongLong and Double give text, and a number gives its QVariant text form, e.g.
    // 42 gives "42" and 2.5 gives "2.5". A Boolean, data, a date or an absent key gives nullopt.
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::LongLong:
    case QMetaType::Double: return v.toString();
    default: return std::nullopt;
    }
}

namespace {
// A real without a 64-bit value counts as unusable (0), as a wrong type does.
qint64 truncated(double d) { return toInt64(d).value_or(0); }
} // namespace

qint64 UserDefaults::integer(const QString& key) const
{
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Bool: return v.toLongLong();
    case QMetaType::Double: return truncated(v.toDouble());
    // Text is trimmed and tried as an integer first, then as a real. " 42 " gives 42, "3.9" fails
    // the integer parse and goes through truncated, and "abc" gives 0.
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok) return n;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? truncated(d) : 0;
    }
    default: return 0;
    }
}

bool UserDefaults::boolean(const QString& key) const
{
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::LongLong: return v.toLongLong() != 0;
    case QMetaType::Double: return v.toDouble() != 0.0;
    case QMetaType::QString: {
        // Any case is accepted after lowering. "YES" is true, "2" is true through toLongLong, and
        // "no" or "0.5" is false because the integer parse fails and yields 0.
        const QString s = v.toString().trimmed().toLower();
        return s == QStringLiteral("yes") || s == QStringLiteral("true") || s.toLongLong() != 0;
    }
    default: return false;
    }
}

namespace {
// Normalise to the property-list types so a value reads back as it was set.
QVariant normalised(const QVariant& value)
{
    // Every Qt integer type listed becomes qint64 and Float becomes double, the types a reload
    // from the file gives back, so a stored int 5 reads back as LongLong. Lists and maps are
    // rebuilt with each element normalised, recursively. Any other type passes through unchanged.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return QVariant::fromValue<qint64>(value.toLongLong());
    case QMetaType::Float: return value.toDouble();
    // A QStringList becomes a QVariantList of QString, whose elements need no further work.
    case QMetaType::QStringList: return QVariant(value.toList());
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& item : value.toList()) list.append(normalised(item));
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) it.value() = normalised(it.value());
        return map;
    }
    default: return value;
    }
}
} // namespace

void UserDefaults::set(const QString& key, const QVariant& value)
{
    // This is handled before locking because remove takes the same non-recursive mutex itself;
    // locking here first would deadlock.
    if (!value.isValid()) {
        remove(key);
        return;
    }
    std::lock_guard lock(mutex_);
    loadLocked();
    // insert replaces any earlier value for the key, and the file is rewritten even when the value
    // is unchanged.
    values_.insert(key, normalised(value));
    saveLocked();
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    loadLocked();
    // The file is saved only when the key existed, so removing an absent key writes nothing.
    if (values_.remove(key) > 0) saveLocked();
}

} // namespace platform
