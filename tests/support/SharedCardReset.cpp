// Linked into every test program that reaches the shared card: each test
// environment ends that card, so the next test builds its own from its own
// home, bundle and radio.
#include "MobileCardCore.h"
#include "support/TestEnvironment.h"

namespace {
const bool registered = testsupport::TestEnvironment::onTearDown(&vlmmcard::MobileCardCore::resetSharedInstance);
} // namespace
