#pragma once
// Keeps the wallet from bringing up passes on its own while the ID card is
// on screen. No instance state: the one request token lives in a static
// field. Main thread only; the pass library answers on the main queue.
#include "platform/wallet/PassLibrary.h"

#include <optional>

namespace nvxmid {

class PassKitHelper {
public:
    // The token of the suppression this app requested, if any.
    static std::optional<platform::wallet::SuppressionToken> suppressionToken;

    // When the pass library is there and not yet suppressing, asks it to and
    // keeps the token; the answer is logged.
    static void suppressAutomaticPassPresentation();
    // When the pass library is there, suppressing, and a token is held, ends
    // the suppression with that token and logs it.
    static void enableAutomaticPassPresentation();
};

} // namespace nvxmid
