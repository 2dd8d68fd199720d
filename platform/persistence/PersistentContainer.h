#pragma once
// The persistent container: a named store (a SQLite file "<name>.sqlite"
// under the app's Library folder, made on first load) and its view context,
// which keeps objects inserted since the last save and writes them only when
// it has changes. Objects are plain records of an entity name and its values;
// the store needs no model. Failures come back as error values, never as an
// end of the process. Main thread only.
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace platform::persistence {

// A failure of the store, shaped like the phone's error objects: a domain,
// a code and a user-info dictionary ("NSLocalizedDescription", "reason",
// "NSFilePath").
struct Error {
    enum Code { StoreOpenFailed = 1, StoreMissing = 2, SaveFailed = 3, FetchFailed = 4 };

    QString domain = QStringLiteral("PersistenceErrorDomain");
    int code = 0;
    QVariantMap userInfo;

    QString localizedDescription() const;
    // `Error Domain=<domain> Code=<code> "<localized description>"`
    QString description() const;
    // The user-info dictionary on one line: ["key": "value", ...], keys sorted.
    QString userInfoDescription() const;
};

// The store a container loads: where its file lies.
struct StoreDescription {
    QString type = QStringLiteral("SQLite");
    QString path;
};

class PersistentStore;

class ManagedObjectContext {
public:
    explicit ManagedObjectContext(std::shared_ptr<PersistentStore> store);
    ~ManagedObjectContext();

    // True while inserted objects wait for a save.
    bool hasChanges() const { return !pending_.isEmpty(); }
    void insert(const QString& entity, const QVariantMap& values);
    // Writes the pending objects in one transaction. Without changes it
    // does nothing. On failure the objects stay pending.
    std::optional<Error> save();
    // Forgets the pending objects.
    void rollback() { pending_.clear(); }
    // The saved objects of `entity`, in the order they were saved.
    QList<QVariantMap> fetch(const QString& entity, std::optional<Error>* error = nullptr) const;

private:
    struct Pending {
        QString entity;
        QVariantMap values;
    };
    std::shared_ptr<PersistentStore> store_;
    QList<Pending> pending_;
};

class PersistentContainer {
public:
    explicit PersistentContainer(QString name);
    ~PersistentContainer();
    PersistentContainer(const PersistentContainer&) = delete;
    PersistentContainer& operator=(const PersistentContainer&) = delete;

    QString name() const { return name_; }
    // The folder stores go to by default: the app's Library folder.
    static QString defaultDirectoryPath();
    const StoreDescription& storeDescription() const { return description_; }

    // Opens (creating when missing) the store and reports the outcome to
    // `completion` before returning: no error when the store is usable.
    void loadPersistentStores(const std::function<void(const StoreDescription&, std::optional<Error>)>& completion);
    bool isLoaded() const;

    // The context of the main thread. Usable before and after a failed
    // load; a save then reports the missing store.
    ManagedObjectContext& viewContext() { return *viewContext_; }

private:
    QString name_;
    StoreDescription description_;
    std::shared_ptr<PersistentStore> store_;
    std::unique_ptr<ManagedObjectContext> viewContext_;
};

} // namespace platform::persistence
