#include "BridgeClient/Keychain.h"

#include "Platform/SecretStore.h"

#include <QStringDecoder>

QString readKeychainItem(const QString &account)
{
    const auto bytes = SecretStore::shared().read(keychainService, account);
    if (!bytes)
        return {};
    // A leading byte-order mark is part of the secret, not a marker to drop.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return {};
    return text;
}

void saveKeychainItem(const QString &value, const QString &account)
{
    SecretStore::shared().save(keychainService, account, value.toUtf8());
}
