/*
 * Checks PassLibrary's static interface under a virtual scheduler. By default it reports no
 * library and answers a suppression request with 0. After configure() it is available, passes
 * resultCode to the callback, turns suppression on, and keeps the ended token and the number of
 * requests. Callbacks go to the main queue, so each test runs the scheduler until idle before
 * reading them.
 */
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/wallet/PassLibrary.h"

#include <gtest/gtest.h>

using namespace platform::wallet;

TEST(PassLibrary, UnavailableByDefaultReportsNotSupported)
{
    platform::dispatch::VirtualScheduler s;
    platform::dispatch::ScopedScheduler use(s);
    EXPECT_FALSE(PassLibrary::isPassLibraryAvailable());
    int result = -1;
    PassLibrary::requestAutomaticPassPresentationSuppression([&](int r) { result = r; });
    EXPECT_EQ(result, -1); // delivered on the main queue, not inline
    s.runUntilIdle();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(PassLibrary::isSuppressingAutomaticPassPresentation());
}

TEST(PassLibrary, ConfiguredLibrarySuppressesAndEndsWithTheToken)
{
    platform::dispatch::VirtualScheduler s;
    platform::dispatch::ScopedScheduler use(s);
    PassLibrary::configure({.available = true, .suppressing = false, .resultCode = 4});
    int result = -1;
    const SuppressionToken token = PassLibrary::requestAutomaticPassPresentationSuppression([&](int r) { result = r; });
    s.runUntilIdle();
    EXPECT_EQ(result, 4);
    EXPECT_TRUE(PassLibrary::isSuppressingAutomaticPassPresentation());
    PassLibrary::endAutomaticPassPresentationSuppression(token);
    EXPECT_EQ(PassLibrary::lastEndedToken(), token);
    EXPECT_FALSE(PassLibrary::isSuppressingAutomaticPassPresentation());
    EXPECT_EQ(PassLibrary::requestCount(), 1);
}
