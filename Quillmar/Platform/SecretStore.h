#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// Small secrets kept per (service, account): the Secret Service through libsecret when one answers,
// otherwise private files under the data folder. The choice is made once per process;
// QUILLMAR_SECRET_STORE=file or =secret-service forces one.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    static SecretStore &shared();
    // Chooses again (tests change HOME and the environment between runs).
    static void resetShared();

    virtual QString kind() const = 0;
    // Nothing when there is no readable item.
    virtual std::optional<QByteArray> read(const QString &service, const QString &account) = 0;
    // Replaces the item. Throws QuillmarError (the store's domain, its status as code) on failure.
    virtual void save(const QString &service, const QString &account, const QByteArray &secret) = 0;
    // Removes the item when present; never fails.
    virtual void remove(const QString &service, const QString &account) = 0;
};

// One 0600 file per service in a 0700 folder, replaced atomically on every change.
class FileSecretStore : public SecretStore
{
public:
    explicit FileSecretStore(QString folder);

    static QString defaultFolder();

    QString kind() const override { return QStringLiteral("file"); }
    std::optional<QByteArray> read(const QString &service, const QString &account) override;
    void save(const QString &service, const QString &account, const QByteArray &secret) override;
    void remove(const QString &service, const QString &account) override;

    QString fileFor(const QString &service) const;

private:
    QString m_folder;
};

std::unique_ptr<SecretStore> makeSecretServiceStore(); // nothing when no Secret Service answers
