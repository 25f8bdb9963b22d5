#include "Registration/InstallationLink.h"

#include <QRegularExpression>
#include <QUrl>

bool isSafeInstallationLink(const QString &text)
{
    if (text.contains(u'\n') || text.contains(u'\r'))
        return false;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || text.isEmpty())
        return false;
    // QUrl lowers the scheme's case; the scheme must be written "https" as it stands.
    if (url.scheme() != QLatin1String("https") || !text.startsWith(QLatin1String("https:")))
        return false;
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return false;
    // An empty user name or password ("https://@host", "https://user:@host") still counts as given.
    const auto authority = url.authority(QUrl::FullyEncoded);
    if (!url.userInfo().isEmpty() || authority.contains(u'@') || text.section(u'/', 2, 2).contains(u'@'))
        return false;
    if (host == QLatin1String("localhost"))
        return false;
    if (host.toLower().endsWith(QLatin1String(tailnetSuffix)))
        return false;
    static const QRegularExpression dotted(QStringLiteral("^[0-9.]+$"));
    if (dotted.match(host).hasMatch())
        return false;
    // QUrl drops the brackets of an IPv6 host; its colons remain.
    if (host.contains(u':') || text.section(u'/', 2, 2).startsWith(u'['))
        return false;
    return true;
}
