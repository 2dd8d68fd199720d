#pragma once
// The card library's shared constant texts: advertised local names, queue
// labels, the beacon-region identifier and the keys of persisted settings.
// A namespace in class form; each text is made once, on first use, and kept
// for the life of the process. Safe on any thread.
#include <QString>

namespace vlmmcard {

class Strings {
public:
    Strings() = delete;

    static const QString& mivo1Name();            // "Mivo1": local name advertised with the first block
    static const QString& mivo2Name();            // "Mivo2": local name advertised with the second block
    static const QString& peripheralQueueLabel(); // "peripheral": the card's serial queue
    static const QString& bleQueueLabel();        // "BLEQueue": the card's concurrent queue
    static const QString& beaconIdentifier();     // "MYBEACON": the monitored beacon region
    static const QString& bgModeKey();            // "bg_mode": background switch in the library's suite
    static const QString& proximityLevelKey();    // "proximityLevel": proximity level in the library's suite
    static const QString& mobileCardKeyName();    // "Mobile Card Key": wrapped card key in Info.plist
};

} // namespace vlmmcard
