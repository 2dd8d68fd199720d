/*
 * Tests the named SQLite store container against a temporary application home. The first load
 * creates the store file under Library with owner-only permissions. A view context saves only when
 * it holds inserted objects, and those objects come back from a second container. A store that
 * cannot be opened yields an error value, and later saves then fail and keep their changes. The
 * fixture points AppHome at a fresh temporary directory before each test and clears it afterwards,
 * and the load helper checks that the completion handler ran and named the container's own store.
 */
#include "platform/foundation/AppHome.h"
#include "platform/persistence/PersistentContainer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform::persistence;

namespace {

// SQLite counts every committed write in its file header (offset 24, big
// endian), so a save that wrote nothing leaves it unchanged.
quint32 changeCounter(const QString& path)
{
    // Returns 0 when the file cannot be opened or holds fewer than the 28 bytes the counter ends
    // at.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray header = file.read(28);
    if (header.size() < 28) return 0;
    // Each byte goes through quint8 first so a byte above 127 is not sign-extended; header bytes
    // 00 00 01 02 give 258.
    return (quint32(quint8(header[24])) << 24) | (quint32(quint8(header[25])) << 16) |
           (quint32(quint8(header[26])) << 8) | quint32(quint8(header[27]));
}

std::optional<Error> load(PersistentContainer& container)
{
    std::optional<Error> reported;
    bool called = false;
    // The tests rely on the handler running before loadPersistentStores returns, since called is
    // checked right after the call.
    container.loadPersistentStores([&](const StoreDescription& description, std::optional<Error> error) {
        called = true;
        EXPECT_EQ(description.path, container.storeDescription().path);
        reported = std::move(error);
    });
    EXPECT_TRUE(called);
    return reported;
}

class PersistentContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        platform::AppHome::setPath(home.path());
    }
    void TearDown() override { platform::AppHome::setPath({}); }
    QTemporaryDir home;
};

} // namespace

TEST_F(PersistentContainerTest, FirstLoadCreatesTheNamedStoreUnderLibrary)
{
    PersistentContainer container("TrbMcard");
    const QString path = home.path() + "/Library/TrbMcard.sqlite";
    EXPECT_EQ(container.storeDescription().path, path);
    EXPECT_FALSE(QFile::exists(path)) << "nothing is made before the load";
    EXPECT_EQ(load(container), std::nullopt);
    EXPECT_TRUE(container.isLoaded());
    EXPECT_TRUE(QFile::exists(path));
    // No group or other permission bits may be set.
    EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
        << "the store is private to its owner";

    PersistentContainer again("TrbMcard");
    EXPECT_EQ(load(again), std::nullopt) << "an existing store loads too";
}

TEST_F(PersistentContainerTest, ContextSavesOnlyWhenItHasChanges)
{
    PersistentContainer container("TrbMcard");
    ASSERT_EQ(load(container), std::nullopt);
    ManagedObjectContext& context = container.viewContext();
    const QString path = container.storeDescription().path;

    EXPECT_FALSE(context.hasChanges());
    const quint32 before = changeCounter(path);
    EXPECT_EQ(context.save(), std::nullopt);
    EXPECT_EQ(changeCounter(path), before) << "a save without changes writes nothing";

    // The first note has a non-ASCII text and a count; the second has no count, so notes of one
    // entity need not share fields.
    context.insert("Note", {{"text", QStringLiteral("안녕")}, {"count", 3}});
    context.insert("Note", {{"text", QStringLiteral("second")}});
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(context.save(), std::nullopt);
    EXPECT_FALSE(context.hasChanges());
    EXPECT_GT(changeCounter(path), before);

    PersistentContainer reopened("TrbMcard");
    ASSERT_EQ(load(reopened), std::nullopt);
    // The notes are expected in the order they were inserted, and an entity that was never
    // inserted gives an empty list.
    const auto notes = reopened.viewContext().fetch("Note");
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].value("text").toString(), QStringLiteral("안녕"));
    EXPECT_EQ(notes[0].value("count").toInt(), 3);
    EXPECT_EQ(notes[1].value("text").toString(), "second");
    EXPECT_TRUE(reopened.viewContext().fetch("Other").isEmpty());
}

TEST_F(PersistentContainerTest, StoreThatCannotOpenIsAnErrorValueAndSavesFailWithoutLosingChanges)
{
    struct Case {
        const char* what;
        std::function<void(const QString& home)> spoil;
    };
    // Each case blocks opening differently: a plain file named Library stands where the store's
    // directory belongs, or the store file holds 4096 'x' bytes and is not an SQLite database.
    const std::vector<Case> cases = {
        {"Library is a file", [](const QString& h) {
             QFile f(h + "/Library");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
        {"store is not a database", [](const QString& h) {
             ASSERT_TRUE(QDir().mkpath(h + "/Library"));
             QFile f(h + "/Library/TrbMcard.sqlite");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(4096, 'x'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own home, so the fixture's home goes unused here; TearDown still
        // resets the path after the last case.
        QTemporaryDir spoiled;
        platform::AppHome::setPath(spoiled.path());
        c.spoil(spoiled.path());

        PersistentContainer container("TrbMcard");
        const auto error = load(container);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, Error::StoreOpenFailed);
        EXPECT_FALSE(container.isLoaded());
        EXPECT_TRUE(error->description().startsWith("Error Domain=PersistenceErrorDomain Code=1 \""));
        EXPECT_TRUE(error->userInfoDescription().contains("\"NSFilePath\": \"" + container.storeDescription().path + "\""));
        EXPECT_TRUE(error->userInfoDescription().contains("\"reason\": "));

        ManagedObjectContext& context = container.viewContext();
        // With nothing inserted, the save succeeds even though there is no store; only the insert
        // makes the missing store matter.
        EXPECT_EQ(context.save(), std::nullopt) << "nothing to save is no failure";
        context.insert("Note", {{"text", "kept"}});
        const auto saveError = context.save();
        ASSERT_TRUE(saveError.has_value());
        EXPECT_EQ(saveError->code, Error::StoreMissing);
        EXPECT_TRUE(context.hasChanges()) << "a failed save keeps the changes";
    }
}
