#pragma once
// The errors of the OpenID Connect client and the result type its
// operations end with. Descriptions say what failed in words; they never
// hold a token, a code, a verifier or a request header.
#include <QString>
#include <optional>
#include "platform/foundation/Result.h"

namespace platform::oidc {

struct OidcError {
    enum class Code {
        InvalidConfiguration, // the "Okta" list lacks a key or holds an unusable value
        Network,              // no answer, a TLS failure, or an unexpected HTTP status
        InvalidResponse,      // an answer of the provider that does not make sense
        Refused,              // the provider said no (an OAuth error such as "access_denied")
        StateMismatch,        // the redirect's state is not the one this sign-in sent
        InvalidRedirect,      // the redirect carries neither a code nor an error
        InvalidIdToken,       // signature, issuer, audience, time or nonce check failed
        UserAgent,            // the browser could not be opened or gave up
        Cancelled,            // a newer sign-in replaced this one
        Keychain,             // the keychain refused to store an item
        UnreadableCredential, // a stored credential could not be read back
    };

    Code code;
    QString description; // English
    // The provider's OAuth error code ("access_denied", "invalid_grant", ...)
    // when it gave one.
    QString oauthError = {};

    // The description in the user's language: looked up in the main
    // bundle's string table, the English text when it has no entry.
    QString localizedDescription() const;
};

// Either a value or the error that prevented it.
template <typename T>
using Result = platform::Result<T, OidcError>;

} // namespace platform::oidc
