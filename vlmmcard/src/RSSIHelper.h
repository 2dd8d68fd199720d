#pragma once
// The signal thresholds of the door readers the card has met. For each reader
// it keeps its last ten learned signal values (magnitudes in dB, newest
// first) and turns them into the threshold that decides whether a reader is
// near enough to connect to; the history lives under "rsscheck" in the
// standard user-defaults store, so it survives restarts. It also carries the
// write limit of a reader connection. Used from the main thread only.
#include "platform/foundation/UserDefaults.h"

#include <QString>
#include <QtGlobal>
#include <map>
#include <vector>

namespace vlmmcard {

class RSSIHelper {
public:
    // One history entry: normally a single reader identifier (or the seed
    // "0") with its values.
    using Entry = std::map<QString, std::vector<qint64>>;

    // Loads the history from `store`; a missing or malformed one is replaced
    // by the seed entry {"0": ten times 70}, written at once.
    explicit RSSIHelper(platform::UserDefaults& store = platform::UserDefaults::standard());

    // Puts `value` at the front of the reader's list (in memory only),
    // dropping the oldest value so the length stays the same.
    void insert(const QString& reader, qint64 value);
    // The sum of the reader's list divided by 10; 70 for a reader without
    // an entry; 60 when the history is empty (which adds an unsaved entry).
    qint64 threshold(const QString& reader);
    bool contains(const QString& reader) const;
    // Clamps `value` to 65..75, records it and saves the whole history.
    void learn(const QString& reader, qint64 value);

    std::vector<qint64> tuneduuid = std::vector<qint64>(10, 70); // template of a new reader's list
    const qint64 maxRssi = 75;
    const qint64 minRssi = 65;
    const qint64 arrayMaxCnt = 50; // the eviction test uses 51, see learn()
    qint64 maxSendCount = 20;
    std::vector<Entry> rssArr; // oldest entry first

    static constexpr const char* storeKey = "rsscheck";

private:
    void save();
    platform::UserDefaults& store_;
};

} // namespace vlmmcard
