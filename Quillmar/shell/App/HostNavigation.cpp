#include "App/HostNavigation.h"

#include <QRegularExpression>
#include <QUrl>

const QSet<QString> &hostWindowNames()
{
    static const QSet<QString> names{QStringLiteral("bridge-controls"), QStringLiteral("bridge-setup"),
                                     QStringLiteral("downloads"), QStringLiteral("permissions")};
    return names;
}

std::optional<QString> hostWindowID(const QString &link)
{
    static const QString prefix = QStringLiteral("quillmar-host://");
    if (!link.startsWith(prefix) || !QUrl(link, QUrl::StrictMode).isValid())
        return std::nullopt;
    const auto rest = QStringView(link).mid(prefix.size());
    const auto authorityEnd = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    const auto authority = authorityEnd < 0 ? rest : rest.left(authorityEnd);
    const auto tail = authorityEnd < 0 ? QStringView() : rest.mid(authorityEnd);
    // A user or password part, or a port (even an empty one), refuses the link.
    if (authority.contains(QLatin1Char('@')) || authority.contains(QLatin1Char(':')))
        return std::nullopt;
    if (tail.contains(QLatin1Char('?')) || tail.contains(QLatin1Char('#')))
        return std::nullopt;
    if (!tail.isEmpty() && tail != QLatin1String("/"))
        return std::nullopt;
    const auto host = QUrl::fromPercentEncoding(authority.toUtf8());
    if (!hostWindowNames().contains(host))
        return std::nullopt;
    return host;
}

HostNavigation &HostNavigation::shared()
{
    static auto *navigation = new HostNavigation;
    return *navigation;
}

HostNavigation::HostNavigation(QObject *parent) : QObject(parent) {}

void HostNavigation::request(const QString &windowName)
{
    if (m_destination != windowName) {
        m_destination = windowName;
        Q_EMIT destinationChanged();
    }
    ++m_revision;
    Q_EMIT revisionChanged();
}
