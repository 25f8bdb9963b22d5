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
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

class SecretServiceStore : public SecretStore
{
public:
    QString kind() const override { return QStringLiteral("secret-service"); }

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
            throw QuillmarError(QStringLiteral("Secret Service"), code,
                                QStringLiteral("The secret could not be saved: %1").arg(message));
        }
        if (!stored)
            throw QuillmarError(QStringLiteral("Secret Service"), 1, QStringLiteral("The secret could not be saved."));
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
