#pragma once
// The checks an ID token must pass before the client hands a token over:
// a signature by one of the provider's keys (RS256 or ES256), the issuer,
// the audience (and the authorised party when there are several), an
// expiry in the future, an issue time not in the future beyond a small
// allowance for clock skew, and the nonce of the sign-in. Stateless; any thread.
#include "platform/jwt/JwtVerifier.h"
#include "platform/oidc/OidcError.h"
#include "platform/oidc/Token.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace platform::oidc {

struct IdTokenExpectations {
    QString issuer;
    QString clientId;
    // The nonce the sign-in sent; none for a refreshed token, which may omit it.
    std::optional<QString> nonce;
    QDateTime now;
};

// How far in the future an issue time may lie (clocks of phone and provider differ).
inline constexpr qint64 kIssuedAtAllowanceSeconds = 300;

struct IdTokenCheck {
    std::optional<IdToken> token; // set when every check passed
    std::optional<OidcError> error;
    // True when no key of the set matches the token's key identifier: the
    // provider may have rotated its keys, so the set is worth fetching again.
    bool unknownKey = false;
};

IdTokenCheck validateIdToken(const QString& raw, const std::vector<jwt::PublicKey>& keys,
                             const IdTokenExpectations& expected);

} // namespace platform::oidc
