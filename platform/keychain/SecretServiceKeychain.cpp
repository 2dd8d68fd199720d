// Placeholder backend until the Secret Service one lands: memory only.
#include "platform/foundation/Log.h"
#include "platform/keychain/Keychain.h"

namespace platform::keychain {

Keychain& defaultKeychain()
{
    static MemoryKeychain memory;
    static const bool said = [] {
        platform::log(QStringLiteral("Keychain: no Secret Service; secrets are kept in memory only"));
        return true;
    }();
    (void)said;
    return memory;
}

} // namespace platform::keychain
