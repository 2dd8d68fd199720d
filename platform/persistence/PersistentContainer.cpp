#include "platform/persistence/PersistentContainer.h"

#include "platform/foundation/AppHome.h"

#include <QDataStream>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <atomic>

namespace platform::persistence {

namespace {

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
    return stream.status() == QDataStream::Ok ? values : QVariantMap();
}

} // namespace

QString Error::localizedDescription() const { return userInfo.value(QStringLiteral("NSLocalizedDescription")).toString(); }

QString Error::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain).arg(code).arg(localizedDescription());
}

QString Error::userInfoDescription() const
{
    QStringList parts;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it) // QVariantMap iterates in key order
        parts << QStringLiteral("\"%1\": %2").arg(it.key(), quoted(it.value()));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// One SQLite file, opened through its own QtSql connection.
class PersistentStore {
public:
    explicit PersistentStore(QString path)
        : path_(std::move(path)),
          connection_(QStringLiteral("persistence-%1").arg(counter.fetch_add(1)))
    {
    }

    ~PersistentStore()
    {
        if (!opened_) return;
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
    }

    QString path() const { return path_; }
    bool isOpen() const { return opened_; }

    std::optional<Error> open()
    {
        if (opened_) return std::nullopt;
        const QString folder = QFileInfo(path_).absolutePath();
        if (!makePrivateFolder(folder))
            return makeError(Error::StoreOpenFailed, QStringLiteral("The persistent store could not be opened."), path_,
                             QStringLiteral("cannot create folder %1").arg(folder));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
            db.setDatabaseName(path_);
            std::optional<QString> failure;
            if (!db.open()) {
                failure = db.lastError().text();
            } else {
                // Creating the table writes the file, and reading it proves
                // that an existing file is a database.
                QSqlQuery query(db);
                if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS objects ("
                                               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                               "entity TEXT NOT NULL, data BLOB NOT NULL)")))
                    failure = query.lastError().text();
            }
            if (!failure) {
                // SQLite takes the mode of its journal files from the store's.
                QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
                opened_ = true;
                return std::nullopt;
            }
            db.close();
            const QString reason = *failure;
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection_);
            return makeError(Error::StoreOpenFailed, QStringLiteral("The persistent store could not be opened."), path_,
                             reason);
        }
    }

    std::optional<Error> insert(const QList<std::pair<QString, QVariantMap>>& objects)
    {
        if (!opened_) return missing();
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        auto fail = [&](const QString& reason) {
            db.rollback();
            return makeError(Error::SaveFailed, QStringLiteral("The changes could not be saved."), path_, reason);
        };
        if (!db.transaction()) return fail(db.lastError().text());
        QSqlQuery query(db);
        if (!query.prepare(QStringLiteral("INSERT INTO objects (entity, data) VALUES (?, ?)")))
            return fail(query.lastError().text());
        for (const auto& [entity, values] : objects) {
            query.bindValue(0, entity);
            query.bindValue(1, encode(values));
            if (!query.exec()) return fail(query.lastError().text());
        }
        if (!db.commit()) return fail(db.lastError().text());
        return std::nullopt;
    }

    QList<QVariantMap> fetch(const QString& entity, std::optional<Error>* error) const
    {
        QList<QVariantMap> result;
        if (!opened_) {
            if (error) *error = missing();
            return result;
        }
        QSqlQuery query(QSqlDatabase::database(connection_, false));
        query.prepare(QStringLiteral("SELECT data FROM objects WHERE entity = ? ORDER BY id"));
        query.bindValue(0, entity);
        if (!query.exec()) {
            if (error)
                *error = makeError(Error::FetchFailed, QStringLiteral("The objects could not be read."), path_,
                                   query.lastError().text());
            return result;
        }
        while (query.next()) result << decode(query.value(0).toByteArray());
        return result;
    }

private:
    Error missing() const
    {
        return makeError(Error::StoreMissing, QStringLiteral("This context has no persistent store."), path_,
                         QStringLiteral("the store was not loaded"));
    }

    static inline std::atomic<int> counter{0};
    QString path_;
    QString connection_;
    bool opened_ = false;
};

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStore> store) : store_(std::move(store)) {}

ManagedObjectContext::~ManagedObjectContext() = default;

void ManagedObjectContext::insert(const QString& entity, const QVariantMap& values) { pending_.append({entity, values}); }

std::optional<Error> ManagedObjectContext::save()
{
    if (!hasChanges()) return std::nullopt;
    QList<std::pair<QString, QVariantMap>> objects;
    for (const Pending& p : pending_) objects.append({p.entity, p.values});
    if (auto error = store_->insert(objects)) return error;
    pending_.clear();
    return std::nullopt;
}

QList<QVariantMap> ManagedObjectContext::fetch(const QString& entity, std::optional<Error>* error) const
{
    return store_->fetch(entity, error);
}

PersistentContainer::PersistentContainer(QString name) : name_(std::move(name))
{
    description_.path = defaultDirectoryPath() + QLatin1Char('/') + name_ + QStringLiteral(".sqlite");
    store_ = std::make_shared<PersistentStore>(description_.path);
    viewContext_ = std::make_unique<ManagedObjectContext>(store_);
}

PersistentContainer::~PersistentContainer()
{
    viewContext_.reset();
    store_.reset();
}

QString PersistentContainer::defaultDirectoryPath() { return AppHome::libraryPath(); }

void PersistentContainer::loadPersistentStores(
    const std::function<void(const StoreDescription&, std::optional<Error>)>& completion)
{
    auto error = store_->open();
    if (completion) completion(description_, error);
}

bool PersistentContainer::isLoaded() const { return store_->isOpen(); }

} // namespace platform::persistence
