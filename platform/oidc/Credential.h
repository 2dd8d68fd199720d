#pragma once
// Stored tokens, kept by identifier in the shared keychain (never in a plain
// file). Each token is one item "oidc.credential.<identifier>"; the item
// "oidc.credentials" lists the identifiers and names the default credential.
// The first token stored while there is no default becomes the default.
// Thread-safe (operations are serialised within the process).
#include "platform/oidc/OidcError.h"
#include "platform/oidc/Token.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace platform::oidc {

class Credential {
public:
    const QString& id() const { return token_.id(); }
    const Token& token() const { return token_; }

    // Stores `token` under its identifier, replacing what was stored there.
    // Fails when the token has no identifier or the keychain refuses it.
    static Result<Credential> store(const Token& token);
    // The default credential; none when nothing is stored or it cannot be read.
    static std::optional<Credential> defaultCredential();
    // The credential stored under `id`: none when there is no such
    // credential, an error when it is there but cannot be read.
    static Result<std::optional<Credential>> with(const QString& id);
    // The identifier of a stored credential whose refresh token is
    // `refreshToken`; none when there is none.
    static std::optional<QString> idForRefreshToken(const QString& refreshToken);

private:
    explicit Credential(Token token) : token_(std::move(token)) {}
    Token token_;
};

} // namespace platform::oidc
