/*
 * Reads a resource folder's Info.plist once, when the Bundle is built, and answers typed lookups,
 * resource paths and localized strings from that folder. The process-wide main bundle is built
 * lazily under one mutex from the path last set, else NVXMID_BUNDLE, else "bundle" beside the
 * program. Setting a new path drops the cached bundle, so the next main() call builds a fresh one,
 * while callers still holding the old shared_ptr keep using the old one.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <mutex>

namespace platform {
namespace {

std::mutex mainMutex;
std::shared_ptr<const Bundle> mainBundle;
QString mainPath;

QString defaultMainPath()
{
    const QString fromEnv = qEnvironmentVariable("NVXMID_BUNDLE");
    if (!fromEnv.isEmpty()) return fromEnv;
    // Without a QCoreApplication instance the program's folder cannot be asked for, so the current
    // directory stands in.
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return appDir + QStringLiteral("/bundle");
}

} // namespace

Bundle::Bundle(QString resourcePath) : resourcePath_(QDir(resourcePath).absolutePath())
{
    QString why;
    // A failed read leaves info_ empty and keeps the reason, so every typed lookup then answers
    // with no value.
    if (auto info = plist::readDictionaryFile(resourcePath_ + QStringLiteral("/Info.plist"), &why))
        info_ = std::move(*info);
    else
        infoReadError_ = why;
}

std::shared_ptr<const Bundle> Bundle::main()
{
    std::lock_guard lock(mainMutex);
    if (!mainBundle) {
        // Setting an empty path makes this fall back to the default again.
        if (mainPath.isEmpty()) mainPath = defaultMainPath();
        mainBundle = std::make_shared<const Bundle>(mainPath);
    }
    return mainBundle;
}

void Bundle::setMainResourcePath(const QString& path)
{
    std::lock_guard lock(mainMutex);
    mainPath = path;
    mainBundle.reset();
}

QString Bundle::pathForResource(const QString& name, const QString& type) const
{
    // For example "logo" and "png" give "logo.png"; an empty type uses the name as it is.
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QString path = resourcePath_ + QLatin1Char('/') + file;
    return QFileInfo::exists(path) ? path : QString();
}

std::optional<QString> Bundle::string(const QString& key) const
{
    const QVariant v = info_.value(key);
    // No conversion: an integer stored under the key gives no string.
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<bool> Bundle::boolean(const QString& key) const
{
    const QVariant v = info_.value(key);
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<qint64> Bundle::integer(const QString& key) const
{
    const QVariant v = info_.value(key);
    if (v.typeId() != QMetaType::LongLong) return std::nullopt;
    return v.toLongLong();
}

QString Bundle::localizedString(const QString& key, const QString& /*comment*/, const QString& value,
                                const QString& table) const
{
    // The user's language first, then English, then a table at the top of
    // the bundle. Tables are property-list dictionaries named "<table>.strings".
    const QString language = QLocale().name().section(QLatin1Char('_'), 0, 0);
    // QLocale's name "de_DE" gives the language "de" for the first candidate.
    const QStringList candidates = {
        QStringLiteral("%1/%2.lproj/%3.strings").arg(resourcePath_, language, table),
        QStringLiteral("%1/en.lproj/%2.strings").arg(resourcePath_, table),
        QStringLiteral("%1/%2.strings").arg(resourcePath_, table),
    };
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path)) continue;
        if (auto parsed = plist::readFile(path)) {
            const QVariant text = parsed->toMap().value(key);
            if (text.typeId() == QMetaType::QString) return text.toString();
        }
        // The first table that exists decides: when it lacks the key or cannot be parsed, the
        // later candidates are not tried.
        break;
    }
    return value.isEmpty() ? key : value;
}

} // namespace platform
