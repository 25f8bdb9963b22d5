#include "Platform/AppPaths.h"

#include <QDir>
#include <sys/stat.h>

namespace {
QString fromEnvironment(const char *name, const QString &fallbackBelowHome)
{
    const auto value = qEnvironmentVariable(name);
    // Relative values are invalid by the XDG rules and are ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(AppPaths::home() + QLatin1Char('/') + fallbackBelowHome);
}
} // namespace

namespace AppPaths {
QString home()
{
    const auto value = qEnvironmentVariable("HOME");
    return value.isEmpty() ? QDir::homePath() : QDir::cleanPath(value);
}

QString shown(const QString &path)
{
    const auto folder = home();
    const auto clean = QDir::cleanPath(path);
    if (clean == folder)
        return QStringLiteral("~");
    if (clean.startsWith(folder + QLatin1Char('/')))
        return QStringLiteral("~") + clean.mid(folder.size());
    return path;
}

QString applicationSupport()
{
    return fromEnvironment("XDG_DATA_HOME", QStringLiteral(".local/share"));
}
QString caches()
{
    return fromEnvironment("XDG_CACHE_HOME", QStringLiteral(".cache"));
}
QString config()
{
    return fromEnvironment("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString runtime()
{
    const auto value = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return (!value.isEmpty() && QDir::isAbsolutePath(value)) ? value : QDir::tempPath();
}

bool makePrivateFolder(const QString &path, int mode)
{
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}
} // namespace AppPaths
