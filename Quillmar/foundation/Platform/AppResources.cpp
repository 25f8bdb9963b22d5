#include "Platform/AppResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
std::optional<QStringList> &overriddenFolders()
{
    static std::optional<QStringList> folders;
    return folders;
}
} // namespace

namespace AppResources {

QStringList searchFolders()
{
    if (overriddenFolders())
        return *overriddenFolders();
    QStringList folders{
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quillmar/resources"))};
#ifdef QUILLMAR_SOURCE_DIR
    folders.append(QStringLiteral(QUILLMAR_SOURCE_DIR "/resources"));
#endif
    return folders;
}

void setSearchFolders(std::optional<QStringList> folders)
{
    overriddenFolders() = std::move(folders);
}

namespace {
QString findEntry(const QString &name, bool folder)
{
    for (const QString &searched : searchFolders()) {
        const QFileInfo candidate(QDir(searched), name);
        if (folder ? candidate.isDir() : candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return {};
}
} // namespace

QString find(const QString &fileName)
{
    return findEntry(fileName, false);
}

QString findFolder(const QString &folderName)
{
    return findEntry(folderName, true);
}

} // namespace AppResources
