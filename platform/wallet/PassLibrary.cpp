/*
 * Keeps the whole state of the pass library in file-level statics, which configure() replaces and
 * the other calls read or update; nothing is stored beyond the process.
 */
#include "platform/wallet/PassLibrary.h"

#include "platform/dispatch/DispatchQueue.h"

namespace platform::wallet {
namespace {
PassLibrary::Configuration config;
// Reset by configure(), but nextToken is not, so tokens stay distinct across configurations.
int requests = 0;
SuppressionToken nextToken = 1;
std::optional<SuppressionToken> ended;
} // namespace

bool PassLibrary::isPassLibraryAvailable() { return config.available; }

bool PassLibrary::isSuppressingAutomaticPassPresentation() { return config.available && config.suppressing; }

SuppressionToken PassLibrary::requestAutomaticPassPresentationSuppression(std::function<void(int)> completion)
{
    ++requests;
    // An unavailable library reports notSupported, 0, whatever result code is configured.
    const int result = config.available ? config.resultCode : static_cast<int>(SuppressionResult::notSupported);
    if (result == static_cast<int>(SuppressionResult::success)) config.suppressing = true;
    // The completion is posted to the main queue, so it never runs before the token is returned.
    if (completion) dispatch::DispatchQueue::main().async([completion, result] { completion(result); });
    return nextToken++;
}

void PassLibrary::endAutomaticPassPresentationSuppression(SuppressionToken token)
{
    ended = token;
    // Any token ends the suppression; the token is only recorded for lastEndedToken.
    config.suppressing = false;
}

void PassLibrary::configure(const Configuration& configuration)
{
    config = configuration;
    requests = 0;
    ended.reset();
}

PassLibrary::Configuration PassLibrary::configuration() { return config; }

int PassLibrary::requestCount() { return requests; }

std::optional<SuppressionToken> PassLibrary::lastEndedToken() { return ended; }

} // namespace platform::wallet
