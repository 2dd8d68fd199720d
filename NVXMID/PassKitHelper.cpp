/*
 * Turns the wallet's automatic pass presentation off and back on through the pass library, keeping
 * the suppression token in the class's static field between the two calls. Each call does nothing
 * when the library is unavailable or already in the state it asks for.
 */
#include "NVXMID/PassKitHelper.h"

#include "platform/foundation/Log.h"

namespace nvxmid {

using platform::wallet::PassLibrary;
using platform::wallet::SuppressionResult;

std::optional<platform::wallet::SuppressionToken> PassKitHelper::suppressionToken;

void PassKitHelper::suppressAutomaticPassPresentation()
{
    if (!PassLibrary::isPassLibraryAvailable() || PassLibrary::isSuppressingAutomaticPassPresentation()) return;
    suppressionToken = PassLibrary::requestAutomaticPassPresentationSuppression([](int result) {
        if (result == static_cast<int>(SuppressionResult::success))
            platform::log(QStringLiteral("애플페이 : Automatic Pass Presentation suppressed"));
        else
            platform::log(QStringLiteral("애플페이 : Could not suppress Automatic Pass Presentation"));
    });
}

void PassKitHelper::enableAutomaticPassPresentation()
{
    if (!PassLibrary::isPassLibraryAvailable() || !PassLibrary::isSuppressingAutomaticPassPresentation()
        || !suppressionToken)
        return;
    // The token stays stored after the suppression ends; the next suppression request overwrites
    // it.
    PassLibrary::endAutomaticPassPresentationSuppression(*suppressionToken);
    platform::log(QStringLiteral("애플페이 : Automatic Pass Presentation enabled"));
}

} // namespace nvxmid
