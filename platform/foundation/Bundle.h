#pragma once
// The host app's bundle: a resources folder holding Info.plist, images, the
// "Okta" property list and the string tables. The main bundle's folder is
// chosen at start-up (option or NVXMID_BUNDLE) and can be replaced by tests.
// Thread-safe for reading.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace platform {

class Bundle {
public:
    explicit Bundle(QString resourcePath);

    // The main bundle of the process. Its folder is the one last set with
    // setMainResourcePath, else $NVXMID_BUNDLE, else "bundle" beside the program.
    static std::shared_ptr<const Bundle> main();
    static void setMainResourcePath(const QString& path);

    QString resourcePath() const { return resourcePath_; }

    // Absolute path of "<name>.<type>" in the bundle, or empty when missing.
    QString pathForResource(const QString& name, const QString& type) const;

    // The parsed Info.plist (empty when missing or unreadable).
    const QVariantMap& infoDictionary() const { return info_; }
    // Why Info.plist could not be read (missing, unreadable, damaged, no
    // dictionary); none when it was read.
    const std::optional<QString>& infoReadError() const { return infoReadError_; }
    // An Info.plist entry of any type; invalid QVariant when absent.
    QVariant object(const QString& key) const { return info_.value(key); }
    // Typed lookups: no value when the entry is absent or of another type.
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;

    // The text for `key` in the string table `table` (default "Localizable"),
    // looked up afresh on every call. When the table has no entry: `value`
    // when it is not empty, else the key itself. The comment only documents
    // the text for translators.
    QString localizedString(const QString& key, const QString& comment = {}, const QString& value = {},
                            const QString& table = QStringLiteral("Localizable")) const;

private:
    QString resourcePath_;
    QVariantMap info_;
    std::optional<QString> infoReadError_;
};

} // namespace platform
