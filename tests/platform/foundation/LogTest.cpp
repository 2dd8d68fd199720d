/*
 * Checks that a capture splits each message into lines, keeping the empty lines at the start and
 * end, and that a nested capture takes the lines from the outer one while it lives.
 */
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

TEST(Log, CaptureRecordsEachLineAndNests)
{
    platform::LogCapture outer;
    platform::log(QStringLiteral("one"));
    {
        platform::LogCapture inner;
        platform::log(QStringLiteral("\n==\ntext\n==\n"));
        EXPECT_EQ(inner.lines(), (QStringList{"", "==", "text", "==", ""}));
    }
    platform::log(QStringLiteral("two"));
    EXPECT_EQ(outer.lines(), (QStringList{"one", "two"}));
}
