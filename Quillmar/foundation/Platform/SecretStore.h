#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// Small secrets kept per (service, account): the Secret Service through libsecret when one answers,
// with private files under the data folder for what it cannot take (a locked keyring, no default
// collection); only private files where no Secret Service answers. Whether one answers is asked once
// per process; QUILLMAR_SECRET_STORE=file or =secret-service forces the choice.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    static SecretStore &shared();
    // Chooses again (tests change HOME and the environment between runs).
    static void resetShared();
    // Puts another store in place of the shared one (tests give stores that refuse).
    static void replaceShared(std::unique_ptr<SecretStore> store);

    // What holds the secrets: "secret-service", "file", or the keyring's kind with "+file" while the
    // private files hold a token that the keyring could not take.
    virtual QString kind() const = 0;
    // One sentence for the user: where the secrets are kept now.
    virtual QString describeStorage() const = 0;
    // Nothing when there is no readable item.
    virtual std::optional<QByteArray> read(const QString &service, const QString &account) = 0;
    // Replaces the item. Throws QuillmarError (the store's domain, its status as code, a sentence that says
    // what to do) on failure; never waits for the user to unlock anything.
    virtual void save(const QString &service, const QString &account, const QByteArray &secret) = 0;
    // Removes the item when present; never fails.
    virtual void remove(const QString &service, const QString &account) = 0;
};

// Where the shared store keeps secrets, for Settings and the privacy text.
QString describeSecretStorage();

// One 0600 file per service in a 0700 folder, replaced atomically on every change.
class FileSecretStore : public SecretStore
{
public:
    explicit FileSecretStore(QString folder);

    static QString defaultFolder();

    QString kind() const override { return QStringLiteral("file"); }
    QString describeStorage() const override;
    std::optional<QByteArray> read(const QString &service, const QString &account) override;
    void save(const QString &service, const QString &account, const QByteArray &secret) override;
    void remove(const QString &service, const QString &account) override;

    QString fileFor(const QString &service) const;
    const QString &folder() const { return m_folder; }
    // Whether any item is kept here.
    bool holdsSecrets() const;

private:
    QString m_folder;
};

// The keyring first; a secret that it cannot take (locked, no default collection, any refusal) goes to
// the private files instead, and a copy there is read first, so the last saved value always wins. A
// later save that the keyring takes removes the copy from the files.
class KeyringSecretStore : public SecretStore
{
public:
    KeyringSecretStore(std::unique_ptr<SecretStore> keyring, std::unique_ptr<FileSecretStore> files);

    QString kind() const override;
    QString describeStorage() const override;
    std::optional<QByteArray> read(const QString &service, const QString &account) override;
    void save(const QString &service, const QString &account, const QByteArray &secret) override;
    void remove(const QString &service, const QString &account) override;

private:
    std::unique_ptr<SecretStore> m_keyring;
    std::unique_ptr<FileSecretStore> m_files;
};

std::unique_ptr<SecretStore> makeSecretServiceStore(); // nothing when no Secret Service answers
