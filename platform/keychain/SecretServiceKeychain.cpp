// The default keychain backend: the desktop's Secret Service through
// libsecret when one answers on the session bus, else memory. libsecret and
// the GIO it brings are loaded when the keychain is first used, not with the
// program: a run that keeps its secrets in memory never maps them.
// libsecret (GLib) comes before any Qt header: GLib's structs use a member
// named "signals", which Qt defines as a keyword.
#include <libsecret/secret.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/keychain/Keychain.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <optional>

namespace platform::keychain {
namespace {

// The libsecret and GIO functions this backend calls, found in the library
// when it is first needed.
#define NVX_SECRET_FUNCTIONS(X)                                                                                    \
    X(g_bus_get_sync)                                                                                              \
    X(g_dbus_connection_call_sync)                                                                                 \
    X(g_error_free)                                                                                                \
    X(g_object_unref)                                                                                              \
    X(g_strcmp0)                                                                                                   \
    X(g_variant_get)                                                                                               \
    X(g_variant_iter_free)                                                                                         \
    X(g_variant_iter_loop)                                                                                         \
    X(g_variant_new)                                                                                               \
    X(g_variant_unref)                                                                                             \
    X(secret_password_clear_sync)                                                                                  \
    X(secret_password_lookup_binary_sync)                                                                          \
    X(secret_password_store_binary_sync)                                                                           \
    X(secret_value_get)                                                                                            \
    X(secret_value_new)                                                                                            \
    X(secret_value_unref)

struct SecretApi {
#define NVX_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
    NVX_SECRET_FUNCTIONS(NVX_DECLARE_FUNCTION)
#undef NVX_DECLARE_FUNCTION
};

// The functions, or null when libsecret is not installed. The library stays
// loaded for the rest of the process.
const SecretApi* secretApi()
{
    static const std::optional<SecretApi> api = []() -> std::optional<SecretApi> {
        void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::nullopt;
        SecretApi loaded;
        bool complete = true;
#define NVX_RESOLVE_FUNCTION(name)                                                                                 \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(library, #name));                                  \
    complete = complete && loaded.name;
        NVX_SECRET_FUNCTIONS(NVX_RESOLVE_FUNCTION)
#undef NVX_RESOLVE_FUNCTION
        if (!complete) return std::nullopt;
        return loaded;
    }();
    return api ? &*api : nullptr;
}

const GVariantType* variantType(const char* text) { return reinterpret_cast<const GVariantType*>(text); }

// Bounds each question the probe asks the bus, so start-up never hangs on a
// bus that does not answer.
constexpr int probeTimeoutMs = 1000;
const char* const secretsBusName = "org.freedesktop.secrets";

const SecretSchema* schema()
{
    static const SecretSchema s = {
        "org.nvxmid.Keychain",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Items of one app: the service attribute is the bundle identifier.
QByteArray serviceName()
{
    return Bundle::main()->string(QStringLiteral("CFBundleIdentifier")).value_or(QStringLiteral("NVXMID")).toUtf8();
}

// A session bus is only looked for where one is announced: without an
// address GLib would try to launch one through X11.
bool sessionBusAnnounced()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

GVariant* callBus(const SecretApi& api, GDBusConnection* bus, const char* method, GVariant* arguments,
                  const GVariantType* reply)
{
    GError* error = nullptr;
    GVariant* result = api.g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, arguments, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, probeTimeoutMs, nullptr, &error);
    if (error) api.g_error_free(error);
    return result;
}

// True when libsecret is installed and a Secret Service runs, or can be
// started, on the session bus.
bool secretServiceAvailable()
{
    if (!sessionBusAnnounced()) return false;
    const SecretApi* api = secretApi();
    if (!api) return false;
    GError* error = nullptr;
    GDBusConnection* bus = api->g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) api->g_error_free(error);
        return false;
    }
    bool available = false;
    if (GVariant* owned = callBus(*api, bus, "NameHasOwner", api->g_variant_new("(s)", secretsBusName),
                                  variantType("(b)"))) {
        gboolean hasOwner = FALSE;
        api->g_variant_get(owned, "(b)", &hasOwner);
        available = hasOwner;
        api->g_variant_unref(owned);
    }
    if (!available) {
        if (GVariant* names = callBus(*api, bus, "ListActivatableNames", nullptr, variantType("(as)"))) {
            GVariantIter* iter = nullptr;
            const gchar* name = nullptr;
            api->g_variant_get(names, "(as)", &iter);
            while (api->g_variant_iter_loop(iter, "&s", &name))
                if (api->g_strcmp0(name, secretsBusName) == 0) available = true;
            api->g_variant_iter_free(iter);
            api->g_variant_unref(names);
        }
    }
    api->g_object_unref(bus);
    return available;
}

// Secret items in the Secret Service, one per name. libsecret's blocking
// calls are safe from any thread.
class SecretServiceKeychain : public Keychain {
public:
    explicit SecretServiceKeychain(const SecretApi& api) : api_(api), service_(serviceName()) {}

    // True when the service stores and removes an item: a service that
    // answers but has no usable collection (a headless session) would
    // otherwise lose every secret.
    bool works()
    {
        const QString probe = QStringLiteral("keychain-probe");
        if (!set(probe, QByteArrayLiteral("probe"))) return false;
        const bool readBack = get(probe) == QByteArrayLiteral("probe");
        return remove(probe) && readBack;
    }

    std::optional<QByteArray> get(const QString& name) override
    {
        const QByteArray key = name.toUtf8();
        GError* error = nullptr;
        SecretValue* value = api_.secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                                service_.constData(), "name", key.constData(), nullptr);
        if (error) api_.g_error_free(error);
        if (!value) return std::nullopt;
        gsize length = 0;
        const gchar* bytes = api_.secret_value_get(value, &length);
        QByteArray out(bytes, static_cast<qsizetype>(length));
        api_.secret_value_unref(value);
        return out;
    }

    bool set(const QString& name, const QByteArray& value) override
    {
        const QByteArray key = name.toUtf8();
        const QByteArray label = service_ + ": " + key;
        SecretValue* secret = api_.secret_value_new(value.constData(), value.size(), "application/octet-stream");
        GError* error = nullptr;
        const gboolean stored = api_.secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret, nullptr, &error, "service",
            service_.constData(), "name", key.constData(), nullptr);
        api_.secret_value_unref(secret);
        if (error) api_.g_error_free(error);
        return stored;
    }

    bool remove(const QString& name) override
    {
        const QByteArray key = name.toUtf8();
        GError* error = nullptr;
        api_.secret_password_clear_sync(schema(), nullptr, &error, "service", service_.constData(), "name",
                                   key.constData(), nullptr);
        if (error) {
            api_.g_error_free(error);
            return false;
        }
        return true;
    }

private:
    const SecretApi& api_;
    QByteArray service_;
};

Keychain& makeDefault()
{
    static MemoryKeychain memory;
    // A sandbox run asks for a keychain of its own that ends with the process.
    if (qEnvironmentVariable("NVXMID_KEYCHAIN") == QLatin1String("memory")) {
        platform::log(QStringLiteral("Keychain: NVXMID_KEYCHAIN is memory; secrets are kept in memory only"));
        return memory;
    }
    if (secretServiceAvailable()) {
        static SecretServiceKeychain secretService(*secretApi());
        if (secretService.works()) return secretService;
    }
    platform::log(QStringLiteral("Keychain: no Secret Service; secrets are kept in memory only"));
    return memory;
}

} // namespace

Keychain& defaultKeychain()
{
    static Keychain& chosen = makeDefault();
    return chosen;
}

} // namespace platform::keychain
