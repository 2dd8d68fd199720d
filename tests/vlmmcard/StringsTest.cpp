/*
 * Pins each of the library's fixed texts to its exact literal value, so a change to any of them
 * shows here first.
 */
#include "Strings.h"

#include <gtest/gtest.h>

using vlmmcard::Strings;

TEST(Strings, HoldTheLibrarysFixedTexts)
{
    // The two local names that the advertising cycle alternates on its ticks, Mivo1 first.
    EXPECT_EQ(Strings::mivo1Name(), QStringLiteral("Mivo1"));
    EXPECT_EQ(Strings::mivo2Name(), QStringLiteral("Mivo2"));
    EXPECT_EQ(Strings::peripheralQueueLabel(), QStringLiteral("peripheral"));
    EXPECT_EQ(Strings::bleQueueLabel(), QStringLiteral("BLEQueue"));
    EXPECT_EQ(Strings::beaconIdentifier(), QStringLiteral("MYBEACON"));
    EXPECT_EQ(Strings::bgModeKey(), QStringLiteral("bg_mode"));
    EXPECT_EQ(Strings::proximityLevelKey(), QStringLiteral("proximityLevel"));
    EXPECT_EQ(Strings::mobileCardKeyName(), QStringLiteral("Mobile Card Key"));
    // Made once: every access gives the same object.
    EXPECT_EQ(&Strings::mivo1Name(), &Strings::mivo1Name());
}
