#include "RSSIHelper.h"

#include <algorithm>

namespace vlmmcard {
namespace {

const QString kStoreKey = QString::fromLatin1(RSSIHelper::storeKey);
const QString kSeedKey = QStringLiteral("0");

// The stored history when it has the expected shape: an array of
// dictionaries from text to arrays of integers.
std::optional<std::vector<RSSIHelper::Entry>> parse(const QVariant& stored)
{
    if (stored.typeId() != QMetaType::QVariantList) return std::nullopt;
    std::vector<RSSIHelper::Entry> entries;
    for (const QVariant& item : stored.toList()) {
        if (item.typeId() != QMetaType::QVariantMap) return std::nullopt;
        RSSIHelper::Entry entry;
        const QVariantMap map = item.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.value().typeId() != QMetaType::QVariantList) return std::nullopt;
            std::vector<qint64> values;
            for (const QVariant& v : it.value().toList()) {
                if (v.typeId() != QMetaType::LongLong) return std::nullopt;
                values.push_back(v.toLongLong());
            }
            entry.emplace(it.key(), std::move(values));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

RSSIHelper::RSSIHelper(platform::UserDefaults& store) : store_(store)
{
    if (auto stored = parse(store_.object(kStoreKey))) {
        rssArr = std::move(*stored);
        return;
    }
    rssArr = {Entry{{kSeedKey, tuneduuid}}};
    save();
}

void RSSIHelper::insert(const QString& reader, qint64 value)
{
    for (Entry& entry : rssArr) {
        auto it = entry.find(reader);
        if (it == entry.end()) continue;
        std::vector<qint64> values{value};
        if (!it->second.empty()) values.insert(values.end(), it->second.begin(), it->second.end() - 1);
        entry = Entry{{reader, std::move(values)}};
    }
}

qint64 RSSIHelper::threshold(const QString& reader)
{
    if (rssArr.empty()) {
        rssArr.push_back(Entry{{reader, tuneduuid}});
        return 60;
    }
    for (const Entry& entry : rssArr) {
        auto it = entry.find(reader);
        if (it == entry.end()) continue;
        // Never written by this class; a hand-edited store could hold it. Read
        // it as a reader without history rather than as a threshold of 0,
        // which would let almost no reader through.
        if (it->second.empty()) return 70;
        // Learned values are small, but stored ones may have been tampered
        // with: a sum past the 64-bit range reads as no history either.
        qint64 sum = 0;
        for (qint64 v : it->second)
            if (__builtin_add_overflow(sum, v, &sum)) return 70;
        return sum / 10;
    }
    return 70;
}

bool RSSIHelper::contains(const QString& reader) const
{
    return std::any_of(rssArr.begin(), rssArr.end(), [&](const Entry& e) { return e.count(reader) > 0; });
}

void RSSIHelper::learn(const QString& reader, qint64 value)
{
    value = std::max(std::min(value, maxRssi), minRssi);
    tuneduuid[0] = value;
    if (rssArr.size() < 51) {
        if (!rssArr.empty() && contains(reader)) insert(reader, value);
        else rssArr.push_back(Entry{{reader, tuneduuid}});
    } else if (contains(reader)) {
        insert(reader, value);
    } else {
        rssArr.erase(rssArr.begin());
        rssArr.push_back(Entry{{reader, tuneduuid}});
    }
    save();
}

void RSSIHelper::save()
{
    QVariantList list;
    for (const Entry& entry : rssArr) {
        QVariantMap map;
        for (const auto& [key, values] : entry) {
            QVariantList numbers;
            for (qint64 v : values) numbers.append(QVariant::fromValue<qint64>(v));
            map.insert(key, numbers);
        }
        list.append(map);
    }
    store_.set(kStoreKey, list);
}

} // namespace vlmmcard
