#include "Installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace Installation {

bool userReplaceable(const QString &folder)
{
    const QFileInfo info(folder);
    const auto path = info.canonicalFilePath();
    if (path.isEmpty() || !info.isDir() || !info.isWritable())
        return false;
    const QStringList managed{QStringLiteral("/usr/"), QStringLiteral("/app/"), QStringLiteral("/var/lib/flatpak/"),
                              QStringLiteral("/snap/"), QDir::homePath() + QStringLiteral("/.local/share/flatpak/")};
    for (const auto &prefix : managed)
        if ((path + QLatin1Char('/')).startsWith(prefix))
            return false;
    return true;
}

QString ownFolder()
{
    return QCoreApplication::applicationDirPath();
}

bool insideFlatpak()
{
    return !qEnvironmentVariableIsEmpty("FLATPAK_ID") || QFileInfo::exists(QStringLiteral("/.flatpak-info"));
}

} // namespace Installation
