#include "App/SecretStoreDescription.h"

#include "Platform/AppPaths.h"
#include "Platform/SecretStore.h"

QString secretStoreDescription(const QString &kind)
{
    if (kind == QLatin1String("secret-service"))
        return QStringLiteral("your keyring (the Secret Service)");
    if (kind == QLatin1String("file"))
        return QStringLiteral("private files in %1 that only you can read, because no Secret Service keyring "
                              "could be used")
            .arg(AppPaths::shown(FileSecretStore::defaultFolder()));
    return QStringLiteral("this device\u2019s secret store");
}

QString secretStoreDescription()
{
    return secretStoreDescription(SecretStore::shared().kind());
}
