#include "Platform/SecretStore.h"

#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "Platform/AppPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSaveFile>
#include <QtDebug>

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
    auto files = std::make_unique<FileSecretStore>(FileSecretStore::defaultFolder());
    std::unique_ptr<SecretStore> keyring;
    if (qEnvironmentVariable("QUILLMAR_SECRET_STORE") != QLatin1String("file"))
        keyring = makeSecretServiceStore();
    if (keyring)
        instance = std::make_unique<KeyringSecretStore>(std::move(keyring), std::move(files));
    else
        instance = std::move(files);
    return *instance;
}

void SecretStore::resetShared()
{
    sharedInstance().reset();
}

void SecretStore::replaceShared(std::unique_ptr<SecretStore> store)
{
    sharedInstance() = std::move(store);
}

QString describeSecretStorage()
{
    return SecretStore::shared().describeStorage();
}

// ---- Private files ----

FileSecretStore::FileSecretStore(QString folder) : m_folder(std::move(folder)) {}

QString FileSecretStore::describeStorage() const
{
    return QStringLiteral("No Secret Service answers on this computer, so Quillmar keeps its tokens in private files "
                          "in %1, readable only by you.")
        .arg(QDir::toNativeSeparators(m_folder));
}

bool FileSecretStore::holdsSecrets() const
{
    for (const auto &name : QDir(m_folder).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(m_folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly) && !parseJsonObject(file.readAll()).isEmpty())
            return true;
    }
    return false;
}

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
    // The sentence ends up in the connection line of a handshake that cannot store its token.
    const auto refused = [this](int code, const QString &reason) {
        return QuillmarError(fileStoreDomain, code,
                             QStringLiteral("Quillmar could not save the token in %1 (%2). Free some disk space or "
                                            "make sure you can write to that folder.")
                                 .arg(QDir::toNativeSeparators(m_folder), reason));
    };
    if (!AppPaths::makePrivateFolder(m_folder))
        throw refused(1, QStringLiteral("the folder could not be made"));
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
        throw refused(2, file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(compactJson(items));
    if (!file.commit())
        throw refused(3, file.errorString());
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

// ---- The keyring, with the files where it cannot take a secret ----

KeyringSecretStore::KeyringSecretStore(std::unique_ptr<SecretStore> keyring, std::unique_ptr<FileSecretStore> files)
    : m_keyring(std::move(keyring)), m_files(std::move(files))
{}

QString KeyringSecretStore::kind() const
{
    return m_files->holdsSecrets() ? m_keyring->kind() + QStringLiteral("+file") : m_keyring->kind();
}

QString KeyringSecretStore::describeStorage() const
{
    if (m_files->holdsSecrets())
        return QStringLiteral("Your keyring (the Secret Service) could not take every token, for example while it is "
                              "locked, so Quillmar keeps those in private files in %1, readable only by you.")
            .arg(QDir::toNativeSeparators(m_files->folder()));
    return QStringLiteral("Quillmar keeps its tokens in your keyring (the Secret Service).");
}

std::optional<QByteArray> KeyringSecretStore::read(const QString &service, const QString &account)
{
    if (auto kept = m_files->read(service, account))
        return kept;
    return m_keyring->read(service, account);
}

void KeyringSecretStore::save(const QString &service, const QString &account, const QByteArray &secret)
{
    try {
        m_keyring->save(service, account, secret);
    } catch (const QuillmarError &refusal) {
        // A keyring that refuses once is asked again at the next save; until then the files hold the secret.
        qWarning().noquote() << "The keyring did not take a secret, so it is kept in private files:"
                             << refusal.localizedDescription();
        m_files->save(service, account, secret);
        return;
    }
    m_files->remove(service, account);
}

void KeyringSecretStore::remove(const QString &service, const QString &account)
{
    m_files->remove(service, account);
    m_keyring->remove(service, account);
}
