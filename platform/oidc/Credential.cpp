/*
 * Keeps tokens in the shared keychain: each token is stored as compact JSON in its own item, and
 * one index item holds the list of identifiers and the default identifier. Every public operation
 * holds one process-wide recursive mutex, so the token write and the index update of a store
 * cannot interleave with another operation. The index is read again from the keychain on each
 * call, and nothing is cached in memory.
 */
#include "platform/oidc/Credential.h"

#include "platform/keychain/Keychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <mutex>

namespace platform::oidc {
namespace {

const QString kIndexItem = QStringLiteral("oidc.credentials");

QString itemName(const QString& id) { return QStringLiteral("oidc.credential.") + id; }

std::recursive_mutex& storeMutex()
{
    // The mutex is recursive because defaultCredential and idForRefreshToken call with while they
    // already hold it.
    static std::recursive_mutex m;
    return m;
}

struct Index {
    QStringList ids;
    QString defaultId;
};

// A missing or unparsable index item gives an empty index. Entries that are not strings, or that
// repeat an identifier, are dropped.
Index readIndex()
{
    Index index;
    const auto bytes = keychain::Keychain::shared().get(kIndexItem);
    if (!bytes) return index;
    const QJsonObject json = QJsonDocument::fromJson(*bytes).object();
    for (const QJsonValue& v : json.value(QStringLiteral("ids")).toArray())
        if (v.isString() && !index.ids.contains(v.toString())) index.ids << v.toString();
    index.defaultId = json.value(QStringLiteral("default")).toString();
    return index;
}

bool writeIndex(const Index& index)
{
    QJsonObject json{{QStringLiteral("ids"), QJsonArray::fromStringList(index.ids)}};
    // An empty default is left out of the JSON, and readIndex turns its absence back into empty
    // text.
    if (!index.defaultId.isEmpty()) json.insert(QStringLiteral("default"), index.defaultId);
    return keychain::Keychain::shared().set(kIndexItem, QJsonDocument(json).toJson(QJsonDocument::Compact));
}

OidcError keychainRefused()
{
    return {OidcError::Code::Keychain, QStringLiteral("The keychain refused to store the credential.")};
}

} // namespace

Result<Credential> Credential::store(const Token& token)
{
    if (token.id().isEmpty() || token.accessToken().isEmpty())
        return OidcError{OidcError::Code::Keychain, QStringLiteral("A token without identifier cannot be stored.")};
    std::lock_guard lock(storeMutex());
    const QByteArray bytes = QJsonDocument(token.toJson()).toJson(QJsonDocument::Compact);
    // The token item is written before the index; if either write is refused, the call reports the
    // keychain error.
    if (!keychain::Keychain::shared().set(itemName(token.id()), bytes)) return keychainRefused();
    Index index = readIndex();
    if (!index.ids.contains(token.id())) index.ids << token.id();
    // The default is reassigned only when it is empty or names an identifier that is no longer
    // listed. Example: storing "a" into an empty index gives ids [a] with default a; storing "b"
    // later keeps the default a.
    if (index.defaultId.isEmpty() || !index.ids.contains(index.defaultId)) index.defaultId = token.id();
    if (!writeIndex(index)) return keychainRefused();
    return Credential(token);
}

Result<std::optional<Credential>> Credential::with(const QString& id)
{
    // An empty identifier means no credential, not an error.
    if (id.isEmpty()) return std::optional<Credential>();
    std::lock_guard lock(storeMutex());
    const auto bytes = keychain::Keychain::shared().get(itemName(id));
    if (!bytes) return std::optional<Credential>();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parseError);
    std::optional<Token> token;
    if (parseError.error == QJsonParseError::NoError && doc.isObject()) token = Token::fromJson(doc.object());
    // The identifier inside the JSON must equal the one in the item name, so a token stored under
    // another name counts as unreadable.
    if (!token || token->id() != id)
        return OidcError{OidcError::Code::UnreadableCredential,
                         QStringLiteral("The stored credential cannot be read.")};
    return std::optional<Credential>(Credential(std::move(*token)));
}

std::optional<Credential> Credential::defaultCredential()
{
    std::lock_guard lock(storeMutex());
    const Index index = readIndex();
    if (index.defaultId.isEmpty()) return std::nullopt;
    // A default that cannot be read gives no credential; the error is not passed on.
    auto found = with(index.defaultId);
    if (!found) return std::nullopt;
    return found.value();
}

std::optional<QString> Credential::idForRefreshToken(const QString& refreshToken)
{
    if (refreshToken.isEmpty()) return std::nullopt;
    std::lock_guard lock(storeMutex());
    // Each listed credential is read and parsed in index order, and the first match wins.
    // Unreadable items are skipped.
    for (const QString& id : readIndex().ids) {
        auto found = with(id);
        if (found && found.value() && found.value()->token().refreshToken() == refreshToken) return id;
    }
    return std::nullopt;
}

} // namespace platform::oidc
