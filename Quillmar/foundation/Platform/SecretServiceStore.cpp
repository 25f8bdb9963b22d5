// libsecret's GLib headers use "signals" as an identifier, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "Core/QuillmarError.h"
#include "Platform/SecretStore.h"

namespace {
const SecretSchema *schema()
{
    static const SecretSchema value = {
        "com.quillmar.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

const QString secretServiceDomain = QStringLiteral("Secret Service");
// A keyring that does not answer a question in this time counts as unable to take a secret.
constexpr int callTimeoutMs = 5000;

class SecretServiceStore : public SecretStore
{
public:
    QString kind() const override { return QStringLiteral("secret-service"); }
    QString describeStorage() const override
    {
        return QStringLiteral("Quillmar keeps its tokens in your keyring (the Secret Service).");
    }

    std::optional<QByteArray> read(const QString &service, const QString &account) override
    {
        GError *error = nullptr;
        const auto serviceUtf8 = service.toUtf8();
        const auto accountUtf8 = account.toUtf8();
        gchar *password = secret_password_lookup_sync(schema(), nullptr, &error, "service", serviceUtf8.constData(),
                                                      "account", accountUtf8.constData(), nullptr);
        if (error) {
            g_error_free(error);
            return std::nullopt;
        }
        if (!password)
            return std::nullopt;
        QByteArray secret(password);
        secret_password_free(password);
        return secret;
    }

    void save(const QString &service, const QString &account, const QByteArray &secret) override
    {
        // Storing into a locked or missing collection makes the keyring prompt the user, and a sync call
        // would wait for that prompt on the main thread: such a collection refuses at once instead.
        requireOpenDefaultCollection();
        GError *error = nullptr;
        const auto serviceUtf8 = service.toUtf8();
        const auto accountUtf8 = account.toUtf8();
        const auto label = QStringLiteral("Quillmar %1 %2").arg(service, account).toUtf8();
        const gboolean stored = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(), nullptr, &error, "service",
            serviceUtf8.constData(), "account", accountUtf8.constData(), nullptr);
        if (error) {
            const int code = error->code;
            const auto message = QString::fromUtf8(error->message);
            g_error_free(error);
            throw QuillmarError(secretServiceDomain, code,
                                QStringLiteral("The secret could not be saved: %1").arg(message));
        }
        if (!stored)
            throw QuillmarError(secretServiceDomain, 1, QStringLiteral("The secret could not be saved."));
    }

    void remove(const QString &service, const QString &account) override
    {
        const auto serviceUtf8 = service.toUtf8();
        const auto accountUtf8 = account.toUtf8();
        GError *error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "service", serviceUtf8.constData(), "account",
                                   accountUtf8.constData(), nullptr);
        if (error)
            g_error_free(error);
    }

private:
    // One call of the Secret Service's D-Bus interface; nothing when it fails or answers another type.
    static GVariant *call(GDBusConnection *bus, const char *path, const char *interface, const char *method,
                          GVariant *parameters, const char *replyType)
    {
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method,
                                                      parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                      callTimeoutMs, nullptr, &error);
        if (error)
            g_error_free(error);
        return reply;
    }

    // Asked of the service at each save rather than of a cached proxy, which may not have heard yet that
    // the collection was locked.
    static void requireOpenDefaultCollection()
    {
        GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            throw QuillmarError(secretServiceDomain, 4, QStringLiteral("The session bus cannot be reached."));
        QByteArray path;
        if (GVariant *alias = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                   g_variant_new("(s)", "default"), "(o)")) {
            const gchar *object = nullptr;
            g_variant_get(alias, "(&o)", &object);
            path = object;
            g_variant_unref(alias);
        }
        bool locked = true;
        if (!path.isEmpty() && path != "/") {
            if (GVariant *property =
                    call(bus, path.constData(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)")) {
                GVariant *value = nullptr;
                g_variant_get(property, "(v)", &value);
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                    locked = g_variant_get_boolean(value);
                g_variant_unref(value);
                g_variant_unref(property);
            }
        }
        g_object_unref(bus);
        if (path.isEmpty() || path == "/")
            throw QuillmarError(secretServiceDomain, 2, QStringLiteral("The keyring has no default collection."));
        if (locked)
            throw QuillmarError(secretServiceDomain, 3, QStringLiteral("The keyring is locked."));
    }
};
} // namespace

std::unique_ptr<SecretStore> makeSecretServiceStore()
{
    // Without a session bus there is nobody to ask, and asking would only wait for a time-out.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (error || !service) {
        if (error)
            g_error_free(error);
        return nullptr;
    }
    g_object_unref(service);
    return std::make_unique<SecretServiceStore>();
}
