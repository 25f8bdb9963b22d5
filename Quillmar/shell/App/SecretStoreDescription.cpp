#include "App/SecretStoreDescription.h"

#include "Platform/AppPaths.h"
#include "Platform/SecretStore.h"

namespace {
QString files()
{
    return AppPaths::shown(FileSecretStore::defaultFolder());
}
} // namespace

QString secretStoreDescription(const QString &kind)
{
    if (kind == QLatin1String("secret-service"))
        return QStringLiteral("your keyring (the Secret Service)");
    if (kind == QLatin1String("secret-service+file"))
        return QStringLiteral("your keyring (the Secret Service) and, for the secrets it could not take (for "
                              "example while it was locked), private files in %1 that only you can read")
            .arg(files());
    if (kind == QLatin1String("file"))
        return QStringLiteral("private files in %1 that only you can read, because no Secret Service keyring "
                              "could be used")
            .arg(files());
    return QStringLiteral("this device\u2019s secret store");
}

QString secretStorePlace(const QString &kind)
{
    if (kind == QLatin1String("secret-service"))
        return QStringLiteral("your keyring");
    if (kind == QLatin1String("secret-service+file"))
        return QStringLiteral("your keyring and in %1").arg(files());
    if (kind == QLatin1String("file"))
        return files();
    return QStringLiteral("this device\u2019s secret store");
}

QString secretStoreDescription()
{
    return secretStoreDescription(SecretStore::shared().kind());
}
