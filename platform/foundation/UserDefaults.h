#pragma once
// Key-value stores that survive restarts: the standard store and named suites.
// Each store is one property-list file under <home>/Preferences, loaded on
// first use and rewritten atomically after every change, so a crash or a full
// disk mid-write never loses the previous contents (a failed write is logged
// and the values stay in memory for the next save). A file that cannot be
// read is renamed "<file>.damaged" and the store starts empty. Loading also
// removes the copies that saves interrupted by a kill left beside the file.
// Values keep their property-list type (bool, qint64, double, QString,
// QByteArray, QDateTime, QVariantList, QVariantMap). Thread-safe.
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class UserDefaults {
public:
    // The app's standard store: <home>/Preferences/<bundle identifier>.plist.
    static UserDefaults& standard();
    // A named suite: <home>/Preferences/<name>.plist. No store when the
    // platform refuses the name (empty, the app's own identifier, or
    // "NSGlobalDomain"), or when a test refuses it.
    static std::shared_ptr<UserDefaults> suite(const QString& name);
    // Test hook: names for which suite() gives no store. Empty to clear.
    static void setRefusedSuites(const QStringList& names);
    // Test hook: every store forgets the values it holds in memory and reads
    // its file again on next use, as a new process would. Stores stay valid.
    static void forgetLoadedValues();

    explicit UserDefaults(QString filePath);

    QString filePath() const { return path_; }

    // The stored value with its own type; an invalid QVariant when absent.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).isValid(); }

    // Converting reads, as the phone's store does them:
    // string: text, or a number written as text; absent otherwise.
    std::optional<QString> string(const QString& key) const;
    // integer: a number (real ones truncated), a Boolean as 0/1, or text
    // holding a number; 0 otherwise, and for a real beyond the 64-bit range.
    qint64 integer(const QString& key) const;
    // boolean: a Boolean, a non-zero number, or the text "YES"/"true"/"1"
    // (any case); false otherwise.
    bool boolean(const QString& key) const;

    void set(const QString& key, const QVariant& value); // an invalid value removes the key
    void remove(const QString& key);

private:
    void loadLocked() const;
    void saveLocked();

    QString path_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable QVariantMap values_;
};

} // namespace platform
