#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Where this computer's bridge is installed (the host folder) and where its changing state lives (the
// state folder). The host's own ".state" belongs to the machine named in its owner file; any other
// machine keeps its state in a folder of its own, so that two machines never share a pairing token.

// Hashed in front of the platform UUID to form a machine identity. The installer and the bridge use
// the same text.
inline constexpr char machineIdentityPrefix[] = "quillmar-machine:";

// The user-defaults key of the developer source folders: an ordered list of folders that hold the
// bridge's sources ("Bridge/server.py") and take precedence over the installed host folder.
inline constexpr char developerSourceFoldersKey[] = "developer-source-folders";

// This machine's platform UUID in upper case: the first non-empty file of `files`
// (/etc/machine-id, then /var/lib/dbus/machine-id), or nothing.
std::optional<QString> platformUUID(const QStringList &files = {QStringLiteral("/etc/machine-id"),
                                                                QStringLiteral("/var/lib/dbus/machine-id")});
// 64 lowercase hexadecimal digits: SHA-256 of the prefix followed by the upper-cased UUID.
QString machineIdentity(const QString &platformUUID);

// A developer folder counts only when it belongs to this user and others cannot write to it: the
// application runs the bridge from it.
bool isTrustedDeveloperFolder(const QString &path);
// The setting's entries that pass isTrustedDeveloperFolder, in order.
QStringList developerSourceFolders();

// The first developer folder holding "Bridge/server.py", else "<data folder>/Quillmar/Host".
QString decideBridgeHome(const QStringList &developerFolders, const QString &applicationSupport);
// Empty when the host has no owner file; "<host>/.state" when it names this machine; the per-machine
// folder below the data folder when it names another; "<host>/.state/unavailable-runtime" when it,
// the machine's UUID or the data folder cannot be used.
QString decideRuntimeStateFolder(const QString &host, const std::optional<QString> &platformUUID,
                                 const QString &applicationSupport);

// The two folders together, and the rule that turns a ".state/..." name into a path.
struct HostLayout
{
    QString home;
    QString stateFolder; // empty: the host's own ".state"

    // ".state/pairing-token" becomes "<state folder>/pairing-token" when a state folder is decided,
    // else "<host>/.state/pairing-token".
    QString stateFilePath(const QString &name) const;

    // The layout of this process, decided at first use and kept until the process ends.
    static HostLayout current();
    // Forgets the decided layout, so that the next use decides again (tests change the environment).
    static void forgetCurrent();

    bool operator==(const HostLayout &) const = default;
};

// The pairing token that the layout's bridge wrote, trimmed; nothing when it cannot be opened or is not UTF-8.
std::optional<QString> readPairingToken(const HostLayout &layout);

// The host folder of this process, without a trailing "/".
QString bridgeHome();
// The state folder of this process, or empty when the host folder holds no owner file.
QString runtimeStateFolder();
// The path of a state file of this process's bridge; every caller passes a name beginning ".state/".
QString stateFilePath(const QString &name);
