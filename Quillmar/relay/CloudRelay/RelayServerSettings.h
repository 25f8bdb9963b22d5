#pragma once

// Which store carries the relay: the user default "relay-server" empty for the embedded store, or
// "postgresql://user@host:port/database" for the user's own PostgreSQL server, reached only over TLS
// that verifies the server's name, with the password kept in the secret store.

#include <QString>
#include <memory>
#include <optional>

class CloudStore;

inline const QString relayServerKey = QStringLiteral("relay-server");
inline const QString relayServerCAFileKey = QStringLiteral("relay-server-ca-file");
// The secret store's account of the relay server's password (service "com.quillmar.remote").
inline const QString relayServerPasswordAccount = QStringLiteral("relay-server");
// The system's trusted authorities, used when no CA file is set.
inline const QString defaultRelayServerCAFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");

struct RelayServerAddress
{
    QString user;
    QString host;
    int port = 5432;
    QString database;

    // Throws QuillmarError ("Quillmar Relay", code 1) for anything but a plain
    // postgresql://user@host[:port]/database: no password, query, fragment or socket path.
    static RelayServerAddress parse(const QString &text);

    bool operator==(const RelayServerAddress &other) const = default;
};

struct RelayServerSettings
{
    QString address; // empty: the embedded store
    QString caFile;
    std::optional<QString> password;

    // From the user defaults and the secret store.
    static RelayServerSettings current();
    // The settings for the given texts, trimmed; an empty CA file is the system's authorities. An empty password
    // stands for the stored one, read only when there is an address: the keyring lookup blocks.
    static RelayServerSettings forServer(const QString &address, const QString &caFile, const QString &password);

    bool operator==(const RelayServerSettings &other) const = default;
};

// The store that the settings choose.
std::shared_ptr<CloudStore> makeCloudStore(const RelayServerSettings &settings);

// Keeps the relay server's password in the secret store; an empty text removes it.
void saveRelayServerPassword(const QString &password);
