/*
 * Looks up an error's English description in the main bundle's strings.
 */
#include "platform/oidc/OidcError.h"

#include "platform/foundation/Bundle.h"

namespace platform::oidc {

QString OidcError::localizedDescription() const { return Bundle::main()->localizedString(description); }

} // namespace platform::oidc
