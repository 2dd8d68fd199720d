/*
 * Keeps app records in one SQLite file. PersistentContainer builds the file path from its name,
 * makes one PersistentStore for it and shares that store with its view context.
 * loadPersistentStores opens the store and creates the objects table; until then every insert or
 * fetch of objects returns a StoreMissing error. The context collects inserts in memory, and save
 * hands them to the store, which writes them in one transaction as rows of an entity name and a
 * QDataStream-encoded value map. Fetch decodes one entity's rows back in id order, and every
 * failure comes back as an Error value carrying the SQLite message.
 */
#include "platform/persistence/PersistentContainer.h"

#include "platform/foundation/AppHome.h"

#include <QDataStream>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <sqlite3.h>

namespace platform::persistence {

namespace {

// Numbers and booleans print bare and everything else goes in double quotes, so an int 3 stays 3
// while the text disk full becomes "disk full"; quotes inside the text are not escaped.
QString quoted(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    }
}

// An empty path or reason leaves its key out, so userInfoDescription lists only the keys that were
// set; the domain keeps the struct's default.
Error makeError(Error::Code code, const QString& text, const QString& path, const QString& reason)
{
    Error error;
    error.code = code;
    error.userInfo.insert(QStringLiteral("NSLocalizedDescription"), text);
    if (!path.isEmpty()) error.userInfo.insert(QStringLiteral("NSFilePath"), path);
    if (!reason.isEmpty()) error.userInfo.insert(QStringLiteral("reason"), reason);
    return error;
}

QByteArray encode(const QVariantMap& values)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // encode and decode pin the same stream version, so the byte layout of a stored blob does not
    // follow the running Qt's default.
    stream.setVersion(QDataStream::Qt_6_4);
    stream << values;
    return bytes;
}

QVariantMap decode(const QByteArray& bytes)
{
    QVariantMap values;
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_6_4);
    stream >> values;
    // A truncated or malformed blob leaves the stream in a non-Ok status; the partial map is then
    // dropped and an empty map returned, so fetch yields an empty record instead of failing.
    return stream.status() == QDataStream::Ok ? values : QVariantMap();
}

} // namespace

QString Error::localizedDescription() const { return userInfo.value(QStringLiteral("NSLocalizedDescription")).toString(); }

QString Error::description() const
{
    // For a save failure this gives: Error Domain=PersistenceErrorDomain Code=3 "The changes could
    // not be saved."
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain).arg(code).arg(localizedDescription());
}

QString Error::userInfoDescription() const
{
    QStringList parts;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it) // QVariantMap iterates in key order
        parts << QStringLiteral("\"%1\": %2").arg(it.key(), quoted(it.value()));
    // An empty userInfo gives [].
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// One SQLite file, through SQLite's own interface: a database driver layer
// would only add its library and plugin to the process.
class PersistentStore {
public:
    explicit PersistentStore(QString path) : path_(std::move(path)) {}

    // This runs only when the last shared owner, whether container or context, lets go, so the
    // connection closes exactly once.
    ~PersistentStore()
    {
        if (db_) sqlite3_close(db_);
    }

    QString path() const { return path_; }
    bool isOpen() const { return db_ != nullptr; }

    std::optional<Error> open()
    {
        // A second open after a success reports success without reopening; after a failure db_ is
        // still null, so a later call tries again from the start.
        if (db_) return std::nullopt;
        // The folder must exist before sqlite3_open_v2 can create the file inside it.
        const QString folder = QFileInfo(path_).absolutePath();
        if (!makePrivateFolder(folder))
            return openFailed(QStringLiteral("cannot create folder %1").arg(folder));
        sqlite3* db = nullptr;
        const int opened = sqlite3_open_v2(QFile::encodeName(path_).constData(), &db,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Creating the table writes the file, and reading it proves that an
        // existing file is a database.
        if (opened != SQLITE_OK
            || sqlite3_exec(db,
                            "CREATE TABLE IF NOT EXISTS objects ("
                            "id INTEGER PRIMARY KEY AUTOINCREMENT, entity TEXT NOT NULL, data BLOB NOT NULL)",
                            nullptr, nullptr, nullptr)
                   != SQLITE_OK) {
            // sqlite3_open_v2 leaves db null only when it cannot allocate the handle; otherwise
            // the handle carries the reason even on failure and must still be closed, and
            // sqlite3_close accepts null.
            const QString reason = db ? messageOf(db) : QStringLiteral("out of memory");
            sqlite3_close(db);
            return openFailed(reason);
        }
        // SQLite takes the mode of its journal files from the store's, which
        // is the owner's alone; what the owner took away stays away.
        narrowToOwner(path_);
        // db_ is set only after the table exists, so isOpen reports true only for a usable store.
        db_ = db;
        return std::nullopt;
    }

    std::optional<Error> insert(const QList<std::pair<QString, QVariantMap>>& objects)
    {
        if (!db_) return missing();
        // The message is read before ROLLBACK, because the rollback call would replace SQLite's
        // last error text; the rollback drops any rows this batch already wrote, so a failed save
        // leaves the file as it was.
        auto fail = [&] {
            const Error error = makeError(Error::SaveFailed, QStringLiteral("The changes could not be saved."), path_,
                                          messageOf(db_));
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return error;
        };
        if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
        // One statement is prepared per save and reused for every object.
        Statement insert(db_, "INSERT INTO objects (entity, data) VALUES (?, ?)");
        if (!insert) return fail();
        for (const auto& [entity, values] : objects) {
            const QByteArray name = entity.toUtf8();
            const QByteArray data = encode(values);
            // Resetting returns the statement, after the previous row's SQLITE_DONE, to a state
            // where it can run again; SQLITE_TRANSIENT makes SQLite copy name and data, which die
            // at the end of each iteration.
            sqlite3_reset(insert);
            if (sqlite3_bind_text(insert, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT) != SQLITE_OK
                || sqlite3_bind_blob(insert, 2, data.constData(), int(data.size()), SQLITE_TRANSIENT) != SQLITE_OK
                || sqlite3_step(insert) != SQLITE_DONE)
                return fail();
        }
        // A failed COMMIT also takes the rollback path, so the caller's objects are not written
        // and stay pending.
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
        return std::nullopt;
    }

    // Any failure (missing store, prepare, bind or step) returns an empty list and fills *error
    // when error is non-null; on success *error is left untouched, so callers should pass it in
    // empty.
    QList<QVariantMap> fetch(const QString& entity, std::optional<Error>* error) const
    {
        QList<QVariantMap> result;
        if (!db_) {
            if (error) *error = missing();
            return result;
        }
        Statement select(db_, "SELECT data FROM objects WHERE entity = ? ORDER BY id");
        const QByteArray name = entity.toUtf8();
        // A failed prepare becomes SQLITE_ERROR, so it skips the loop and lands in the error
        // branch below.
        int step = select ? sqlite3_bind_text(select, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT)
                          : SQLITE_ERROR;
        if (step == SQLITE_OK) step = sqlite3_step(select);
        for (; step == SQLITE_ROW; step = sqlite3_step(select)) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(select, 0));
            result << decode(QByteArray(data, sqlite3_column_bytes(select, 0)));
        }
        if (step != SQLITE_DONE) {
            if (error)
                *error = makeError(Error::FetchFailed, QStringLiteral("The objects could not be read."), path_,
                                   messageOf(db_));
            // Rows read before a mid-scan error are dropped, so fetch never returns a partial
            // list.
            return {};
        }
        return result;
    }

private:
    // A prepared statement, finalised when it goes out of scope.
    class Statement {
    public:
        // sqlite3_prepare_v2 leaves statement_ null on failure, which operator bool reports;
        // SQLite treats finalising null as a no-op, so the destructor needs no check.
        Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
        ~Statement() { sqlite3_finalize(statement_); }
        // Copying is deleted so the same statement is never finalised twice.
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        explicit operator bool() const { return statement_ != nullptr; }
        operator sqlite3_stmt*() const { return statement_; }

    private:
        sqlite3_stmt* statement_ = nullptr;
    };

    static QString messageOf(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

    Error openFailed(const QString& reason) const
    {
        return makeError(Error::StoreOpenFailed, QStringLiteral("The persistent store could not be opened."), path_,
                         reason);
    }

    Error missing() const
    {
        return makeError(Error::StoreMissing, QStringLiteral("This context has no persistent store."), path_,
                         QStringLiteral("the store was not loaded"));
    }

    QString path_;
    sqlite3* db_ = nullptr;
};

// The context shares ownership of the store, so the connection stays open for as long as either
// the context or the container holds it.
ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStore> store) : store_(std::move(store)) {}

ManagedObjectContext::~ManagedObjectContext() = default;

void ManagedObjectContext::insert(const QString& entity, const QVariantMap& values) { pending_.append({entity, values}); }

std::optional<Error> ManagedObjectContext::save()
{
    // With nothing pending, save returns success without touching the store, so it succeeds even
    // before the store is loaded.
    if (!hasChanges()) return std::nullopt;
    QList<std::pair<QString, QVariantMap>> objects;
    for (const Pending& p : pending_) objects.append({p.entity, p.values});
    if (auto error = store_->insert(objects)) return error;
    // Clearing only after the store commits is what lets a later save write the same objects
    // again.
    pending_.clear();
    return std::nullopt;
}

QList<QVariantMap> ManagedObjectContext::fetch(const QString& entity, std::optional<Error>* error) const
{
    return store_->fetch(entity, error);
}

PersistentContainer::PersistentContainer(QString name) : name_(std::move(name))
{
    // A container named Notes gets libraryPath/Notes.sqlite; the path is fixed here, before any
    // load, so storeDescription is complete from construction.
    description_.path = defaultDirectoryPath() + QLatin1Char('/') + name_ + QStringLiteral(".sqlite");
    store_ = std::make_shared<PersistentStore>(description_.path);
    viewContext_ = std::make_unique<ManagedObjectContext>(store_);
}

PersistentContainer::~PersistentContainer()
{
    // The context drops its share first, so resetting store_ next releases the container's
    // reference last and the database closes here unless something else still holds the store.
    viewContext_.reset();
    store_.reset();
}

QString PersistentContainer::defaultDirectoryPath() { return AppHome::libraryPath(); }

void PersistentContainer::loadPersistentStores(
    const std::function<void(const StoreDescription&, std::optional<Error>)>& completion)
{
    // The completion is optional and runs synchronously, with the same description on every call;
    // on failure the store stays closed and a later call tries again.
    auto error = store_->open();
    if (completion) completion(description_, error);
}

bool PersistentContainer::isLoaded() const { return store_->isOpen(); }

} // namespace platform::persistence
