// The property-list reader (user defaults, the bundle's lists, the signal
// history): any bytes either parse or are refused, whatever parses writes
// back as a list that parses to the same shape, and a store file with those
// bytes reads through the typed accessors and the signal thresholds without
// undefined behaviour.
//
// Parsing runs in memory on every input. The store's file work (reading the
// file, setting a damaged one aside, the signal history's save) costs far
// more, so it runs on every dictionary but the history's rewrite only when
// the input holds a history or on one input in sixteen, and the damaged-file
// path on one in sixteen of the rest; the files live on a memory file system
// where there is one, where a flush costs nothing.
#include "FuzzSupport.h"
#include "RSSIHelper.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

namespace {

// One input in sixteen, chosen by its bytes so a run repeats.
bool sampled(const QByteArray& input) { return qHash(input, 0) % 16 == 0; }

QString storePath()
{
    static const QTemporaryDir folder = [] {
        const QFileInfo memory(QStringLiteral("/dev/shm"));
        if (memory.isDir() && memory.isWritable())
            return QTemporaryDir(QStringLiteral("/dev/shm/nvx-fuzz-XXXXXX"));
        return QTemporaryDir();
    }();
    return folder.filePath(QStringLiteral("store.plist"));
}

// Same structure and scalar types (texts may differ where XML cannot carry a
// character; dates and reals where the writer rounds them).
bool sameShape(const QVariant& a, const QVariant& b)
{
    if (a.typeId() != b.typeId()) return false;
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameShape(x[i], y[i])) return false;
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (!sameShape(i.value(), j.value())) return false;
    }
    if (a.typeId() == QMetaType::LongLong || a.typeId() == QMetaType::Bool || a.typeId() == QMetaType::QByteArray)
        return a == b;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::LogCapture quiet;
    const QByteArray input = fuzz::bytes(data, size);
    const auto value = platform::plist::parse(input);
    if (value) {
        const auto again = platform::plist::parse(platform::plist::toXml(*value));
        fuzz::require(again.has_value(), "a parsed list writes back readable");
        fuzz::require(sameShape(*value, *again), "a parsed list writes back with its shape");
    }

    const bool dictionary = value && value->typeId() == QMetaType::QVariantMap;
    if (!dictionary && !sampled(input)) return 0;

    const QString path = storePath();
    QFile::remove(path + QStringLiteral(".damaged"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size()) return 0;
    file.close();
    platform::UserDefaults store(path);
    if (dictionary) {
        const QVariantMap map = value->toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            (void)store.integer(it.key());
            (void)store.boolean(it.key());
            (void)store.string(it.key());
        }
    }
    const bool history = store.object(QString::fromLatin1(vlmmcard::RSSIHelper::storeKey)).isValid();
    if (!history && !sampled(input)) return 0;
    vlmmcard::RSSIHelper helper(store);
    for (const auto& entry : helper.rssArr)
        for (const auto& [reader, values] : entry) (void)helper.threshold(reader);
    return 0;
}
