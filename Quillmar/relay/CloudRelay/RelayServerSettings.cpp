#include "CloudRelay/RelayServerSettings.h"

#include "BridgeClient/Keychain.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "CloudRelay/SqliteCloudStore.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"

#include <QUrl>

RelayServerAddress RelayServerAddress::parse(const QString &text)
{
    const auto malformed = [] {
        return cloudError(QStringLiteral("The relay server address must have the form "
                                         "postgresql://user@host:port/database."),
                          1);
    };
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")))
        throw malformed();
    // The password lives in the secret store only; an address is shown and copied around.
    if (url.userInfo().contains(QLatin1Char(':')))
        throw cloudError(QStringLiteral("Remove the password from the relay server address. Quillmar keeps it in "
                                        "the secret store."),
                         1);
    RelayServerAddress address;
    address.user = url.userName(QUrl::FullyDecoded);
    address.host = url.host(QUrl::FullyDecoded);
    address.port = url.port(5432);
    const auto path = url.path(QUrl::FullyDecoded);
    address.database = path.mid(1);
    // A host that is a socket path would reach the server without TLS.
    if (address.user.isEmpty() || address.host.isEmpty() || address.host.startsWith(QLatin1Char('/')) ||
        address.host.startsWith(QLatin1Char('@')) || !path.startsWith(QLatin1Char('/')) || address.database.isEmpty() ||
        address.database.contains(QLatin1Char('/')) || url.hasQuery() || url.hasFragment() || address.port < 1)
        throw malformed();
    return address;
}

RelayServerSettings RelayServerSettings::current()
{
    const auto &defaults = UserDefaults::standard();
    return forServer(defaults.string(relayServerKey).value_or(QString()),
                     defaults.string(relayServerCAFileKey).value_or(QString()), QString());
}

RelayServerSettings RelayServerSettings::forServer(const QString &address, const QString &caFile,
                                                   const QString &password)
{
    RelayServerSettings settings;
    settings.address = address.trimmed();
    if (settings.address.isEmpty())
        return settings;
    settings.caFile = caFile.trimmed();
    if (settings.caFile.isEmpty())
        settings.caFile = defaultRelayServerCAFile;
    const auto effectivePassword = password.isEmpty() ? readKeychainItem(relayServerPasswordAccount) : password;
    if (!effectivePassword.isEmpty())
        settings.password = effectivePassword;
    return settings;
}

std::shared_ptr<CloudStore> makeCloudStore(const RelayServerSettings &settings)
{
    if (settings.address.isEmpty())
        return std::make_shared<SqliteCloudStore>();
    return std::make_shared<PostgresCloudStore>(settings);
}

void saveRelayServerPassword(const QString &password)
{
    if (password.isEmpty())
        SecretStore::shared().remove(keychainService, relayServerPasswordAccount);
    else
        saveKeychainItem(password, relayServerPasswordAccount);
}
