#include "Downloads/DownloadFolderStore.h"

#include "Core/QuillmarError.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

namespace {
// An existing item's absolute path; none for an empty path or one that names nothing.
std::optional<QString> existing(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return AppPaths::home();
    if (path.startsWith(QLatin1String("~/")))
        return AppPaths::home() + path.mid(1);
    return path;
}
} // namespace

std::optional<QString> DownloadFolderStore::load()
{
    auto &defaults = UserDefaults::standard();
    if (!defaults.boolFor(migratedKey)) {
        // Once in the application's life, whatever it finds.
        defaults.setBool(migratedKey, true);
        if (!defaults.data(bookmarkKey)) {
            if (const auto folder = panelHistoryFolder(&defaults)) {
                try {
                    save(*folder);
                } catch (const QuillmarError &) {
                    // A last panel folder that is no folder is simply not taken over.
                }
            }
        }
    }
    const auto bookmark = defaults.data(bookmarkKey);
    if (!bookmark)
        return std::nullopt;
    const auto path = QString::fromUtf8(*bookmark);
    if (!QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::cleanPath(path);
}

std::optional<QString> DownloadFolderStore::panelHistoryFolder(const UserDefaults *domain)
{
    if (!domain)
        return std::nullopt;
    if (const auto path = domain->string(lastRootDirectoryKey)) {
        if (const auto found = existing(expandTilde(*path)))
            return found;
    }
    if (const auto bookmark = domain->data(lastRootBookmarkKey)) {
        const auto path = QString::fromUtf8(*bookmark);
        return QDir::isAbsolutePath(path) ? existing(path) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> DownloadFolderStore::initialDirectory()
{
    if (auto folder = load())
        return folder;
    return panelHistoryFolder(desktopApplicationDomain());
}

void DownloadFolderStore::save(const QString &folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        throw QuillmarError(QStringLiteral("Quillmar"), 1,
                            QStringLiteral("“%1” is not a folder that exists.").arg(AppPaths::shown(folder)));
    UserDefaults::standard().setData(bookmarkKey, QDir::cleanPath(info.absoluteFilePath()).toUtf8());
}

void DownloadFolderStore::forget()
{
    UserDefaults::standard().remove(bookmarkKey);
}
