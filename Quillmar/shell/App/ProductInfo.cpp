#include "App/ProductInfo.h"

namespace {
const QString unknown = QStringLiteral("Unknown");

QString shown(const QString &value)
{
    return value.trimmed().isEmpty() ? unknown : value;
}
} // namespace

namespace ProductInfo {

QString version()
{
#ifdef QUILLMAR_VERSION
    return QStringLiteral(QUILLMAR_VERSION);
#else
    return {};
#endif
}

QString build()
{
#ifdef QUILLMAR_BUILD_NUMBER
    return QStringLiteral(QUILLMAR_BUILD_NUMBER);
#else
    return {};
#endif
}

QString versionLine(const QString &version, const QString &build)
{
    return QStringLiteral("Version %1 \u00B7 Build %2").arg(shown(version), shown(build));
}

QString versionLine()
{
    return versionLine(version(), build());
}

QString updateFeedURL()
{
#ifdef QUILLMAR_UPDATE_FEED_URL
    return QStringLiteral(QUILLMAR_UPDATE_FEED_URL);
#else
    return {};
#endif
}

QString updatePublicKey()
{
#ifdef QUILLMAR_UPDATE_PUBLIC_KEY
    return QStringLiteral(QUILLMAR_UPDATE_PUBLIC_KEY);
#else
    return {};
#endif
}

QString publisherName()
{
    return QStringLiteral("Quillmar Software");
}

QString identifier()
{
    return QStringLiteral("dev.quillmar.Quillmar");
}

QString bundleIdentifier()
{
    return QStringLiteral("com.brennock.Quillmar");
}

QString publisherDomain()
{
    return QStringLiteral("quillmar.dev");
}

QUrl publisherSite()
{
    return QUrl(QStringLiteral("https://quillmar.dev/"));
}

QUrl publisherPrivacyPage()
{
    return publisherSite().resolved(QUrl(QStringLiteral("privacy.html")));
}

QString publisherSupportAddress()
{
    return QStringLiteral("support@quillmar.dev");
}

QUrl supportMail(bool withSubject)
{
    QUrl mail(QStringLiteral("mailto:") + publisherSupportAddress());
    if (withSubject)
        mail.setQuery(QStringLiteral("subject=Quillmar%20Support"));
    return mail;
}

QString copyrightLine()
{
    return QStringLiteral("\u00A9 2026 Quillmar Software");
}

QUrl openAIPrivacyPolicy()
{
    return QUrl(QStringLiteral("https://openai.com/policies/privacy-policy/"));
}

QUrl tailscalePrivacyPolicy()
{
    return QUrl(QStringLiteral("https://tailscale.com/privacy-policy"));
}

} // namespace ProductInfo
