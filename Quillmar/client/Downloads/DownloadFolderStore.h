#pragma once

#include <QString>
#include <optional>

class UserDefaults;

// The one folder where every save panel for downloads starts, kept for the whole application in the user
// defaults. Here a folder is remembered by its absolute path, and a remembered path counts only while it
// names an existing folder.
class DownloadFolderStore
{
public:
    static constexpr QLatin1StringView bookmarkKey{"download-folder-bookmark"};
    static constexpr QLatin1StringView migratedKey{"download-location-migrated"};
    static constexpr QLatin1StringView lastRootDirectoryKey{"NSNavLastRootDirectory"};
    static constexpr QLatin1StringView lastRootBookmarkKey{"NSOSPLastRootDirectory"};

    // The remembered folder, or none. The first call ever takes over this application's last panel folder.
    static std::optional<QString> load();
    // The folder that a domain's panels used last; none without a domain or when it names nothing existing.
    static std::optional<QString> panelHistoryFolder(const UserDefaults *domain);
    // The starting folder of a save panel: the remembered one, else the desktop application's last one.
    static std::optional<QString> initialDirectory();
    // Remembers the folder; throws, and remembers nothing, when it is not an existing folder.
    static void save(const QString &folder);
    // Forgets the remembered folder; the one-time take-over does not run again.
    static void forget();

    // The agent desktop application's settings domain; it has none on this system.
    static const UserDefaults *desktopApplicationDomain() { return nullptr; }
};
