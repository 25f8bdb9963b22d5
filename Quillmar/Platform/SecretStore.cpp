#include "Platform/SecretStore.h"

#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "Platform/AppPaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QSaveFile>

namespace {
std::unique_ptr<SecretStore> &sharedInstance()
{
    static std::unique_ptr<SecretStore> instance;
    return instance;
}

const QString fileStoreDomain = QStringLiteral("Quillmar Secret Store");
} // namespace

SecretStore &SecretStore::shared()
{
    auto &instance = sharedInstance();
    if (instance)
        return *instance;
    const auto forced = qEnvironmentVariable("QUILLMAR_SECRET_STORE");
    if (forced != QLatin1String("file"))
        instance = makeSecretServiceStore();
    if (!instance)
        instance = std::make_unique<FileSecretStore>(FileSecretStore::defaultFolder());
    return *instance;
}

void SecretStore::resetShared()
{
    sharedInstance().reset();
}

FileSecretStore::FileSecretStore(QString folder) : m_folder(std::move(folder)) {}

QString FileSecretStore::defaultFolder()
{
    return AppPaths::applicationSupport() + QStringLiteral("/Quillmar/Secrets");
}

QString FileSecretStore::fileFor(const QString &service) const
{
    // Hashed so that no service name can reach outside the folder.
    const auto digest = QCryptographicHash::hash(service.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_folder + QLatin1Char('/') + QString::fromLatin1(digest.left(32)) + QStringLiteral(".json");
}

std::optional<QByteArray> FileSecretStore::read(const QString &service, const QString &account)
{
    QFile file(fileFor(service));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto items = parseJsonObject(file.readAll());
    const auto value = jsonString(items, account);
    if (!value)
        return std::nullopt;
    return QByteArray::fromBase64(value->toLatin1());
}

void FileSecretStore::save(const QString &service, const QString &account, const QByteArray &secret)
{
    if (!AppPaths::makePrivateFolder(m_folder))
        throw QuillmarError(fileStoreDomain, 1, QStringLiteral("The secret store folder could not be created."));
    const auto path = fileFor(service);
    QJsonObject items;
    {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly))
            items = parseJsonObject(existing.readAll());
    }
    items.insert(account, QString::fromLatin1(secret.toBase64()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw QuillmarError(fileStoreDomain, 2, QStringLiteral("The secret could not be saved."));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(compactJson(items));
    if (!file.commit())
        throw QuillmarError(fileStoreDomain, 3, QStringLiteral("The secret could not be saved."));
}

void FileSecretStore::remove(const QString &service, const QString &account)
{
    const auto path = fileFor(service);
    QFile existing(path);
    if (!existing.open(QIODevice::ReadOnly))
        return;
    auto items = parseJsonObject(existing.readAll());
    existing.close();
    if (!items.contains(account))
        return;
    items.remove(account);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(compactJson(items));
    file.commit();
}
