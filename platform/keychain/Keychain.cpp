/*
 * Chooses the process's keychain and implements the in-memory one. shared() returns the keychain
 * installed through setShared, which is held in an atomic pointer so any thread may swap or read
 * it, and falls back to defaultKeychain() when none is installed. MemoryKeychain holds one mutex
 * for each whole call.
 */
#include "platform/keychain/Keychain.h"

#include <atomic>

namespace platform::keychain {

Keychain& defaultKeychain(); // SecretServiceKeychain.cpp

namespace {
// Not owned; whoever installs a keychain keeps it alive while it is installed.
std::atomic<Keychain*> installed{nullptr};
}

Keychain& Keychain::shared()
{
    if (Keychain* k = installed.load()) return *k;
    return defaultKeychain();
}

void Keychain::setShared(Keychain* keychain) { installed.store(keychain); }

std::optional<QByteArray> MemoryKeychain::get(const QString& name)
{
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

bool MemoryKeychain::set(const QString& name, const QByteArray& value)
{
    std::lock_guard lock(mutex_);
    items_[name] = value;
    return true;
}

bool MemoryKeychain::remove(const QString& name)
{
    std::lock_guard lock(mutex_);
    items_.erase(name);
    return true;
}

QStringList MemoryKeychain::names() const
{
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const auto& [name, value] : items_) {
        (void)value;
        out << name;
    }
    return out;
}

} // namespace platform::keychain
