/*
 * Writes a copy of a bundle folder and merges given keys into one property list of that copy.
 * writeBundleCopy copies every file first and only then calls updatePropertyList, so the merge
 * changes the copied list and leaves the source alone.
 */
#include "sandbox/common/BundleCopy.h"

#include "platform/foundation/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace sandbox {

bool updatePropertyList(const QString& path, const QVariantMap& values)
{
    QVariantMap dictionary;
    if (QFileInfo::exists(path)) {
        const auto parsed = platform::plist::readFile(path);
        // A file that exists but does not parse, or whose top level is not a dictionary, makes the
        // call fail instead of being overwritten.
        if (!parsed || parsed->typeId() != QMetaType::QVariantMap) return false;
        dictionary = parsed->toMap();
    }
    for (auto it = values.begin(); it != values.end(); ++it) dictionary.insert(it.key(), it.value());
    return platform::plist::writeFileAtomically(path, dictionary);
}

bool writeBundleCopy(const QString& source, const QString& destination, const QVariantMap& values,
                     const QString& propertyList)
{
    const QDir from(source);
    if (!from.exists() || !QDir().mkpath(destination)) return false;
    QDirIterator files(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = QDir(destination).filePath(from.relativeFilePath(file));
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) return false;
        // Removes a target left by an earlier copy, since QFile::copy does not overwrite an
        // existing file.
        QFile::remove(target);
        if (!QFile::copy(file, target)) return false;
        // Copies keep the source's permissions, which may be read-only; owner write lets later
        // runs remove them and lets the property list be rewritten.
        QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
    }
    if (values.isEmpty()) return true;
    return updatePropertyList(QDir(destination).filePath(propertyList), values);
}

} // namespace sandbox
