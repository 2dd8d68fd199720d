#pragma once
// Secret items by name ("apigeeToken", "refreshToken", stored credentials).
// The shared keychain is the desktop's Secret Service when one answers, else
// an in-memory store (said once on the console); never a plain file.
// $NVXMID_KEYCHAIN=memory chooses the in-memory store (the sandbox demo, so
// that no run leaves items in the desktop's keyring). Tests
// install a MemoryKeychain. Thread-safe.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <optional>

namespace platform::keychain {

class Keychain {
public:
    virtual ~Keychain() = default;

    virtual std::optional<QByteArray> get(const QString& name) = 0;
    // Replaces the item. False when the store refused it.
    virtual bool set(const QString& name, const QByteArray& value) = 0;
    // Removing a missing item is not an error.
    virtual bool remove(const QString& name) = 0;

    std::optional<QString> text(const QString& name)
    {
        auto bytes = get(name);
        if (!bytes) return std::nullopt;
        return QString::fromUtf8(*bytes);
    }
    bool setText(const QString& name, const QString& value) { return set(name, value.toUtf8()); }

    // The process's keychain: the one installed last, else the default backend.
    static Keychain& shared();
    // Installs `keychain` (not owned; nullptr restores the default).
    static void setShared(Keychain* keychain);
};

// Items held in memory for the life of the object.
class MemoryKeychain : public Keychain {
public:
    std::optional<QByteArray> get(const QString& name) override;
    bool set(const QString& name, const QByteArray& value) override;
    bool remove(const QString& name) override;
    QStringList names() const;

private:
    mutable std::mutex mutex_;
    std::map<QString, QByteArray> items_;
};

// Installs a keychain for the lifetime of the guard (tests).
class ScopedKeychain {
public:
    explicit ScopedKeychain(Keychain& keychain) { Keychain::setShared(&keychain); }
    ~ScopedKeychain() { Keychain::setShared(nullptr); }
    ScopedKeychain(const ScopedKeychain&) = delete;
    ScopedKeychain& operator=(const ScopedKeychain&) = delete;
};

} // namespace platform::keychain
