/*
 * Defines each constant-text accessor with a function-local static, so each QString is built on
 * its first call; the language makes that first initialization thread-safe.
 */
#include "Strings.h"

namespace vlmmcard {

// Expands to one accessor that returns a reference to its single static text.
#define VLMMCARD_CONSTANT_TEXT(name, text)            \
    const QString& Strings::name()                    \
    {                                                 \
        static const QString value = QStringLiteral(text); \
        return value;                                 \
    }

VLMMCARD_CONSTANT_TEXT(mivo1Name, "Mivo1")
VLMMCARD_CONSTANT_TEXT(mivo2Name, "Mivo2")
VLMMCARD_CONSTANT_TEXT(peripheralQueueLabel, "peripheral")
VLMMCARD_CONSTANT_TEXT(bleQueueLabel, "BLEQueue")
VLMMCARD_CONSTANT_TEXT(beaconIdentifier, "MYBEACON")
VLMMCARD_CONSTANT_TEXT(bgModeKey, "bg_mode")
VLMMCARD_CONSTANT_TEXT(proximityLevelKey, "proximityLevel")
VLMMCARD_CONSTANT_TEXT(mobileCardKeyName, "Mobile Card Key")

#undef VLMMCARD_CONSTANT_TEXT

} // namespace vlmmcard
