#include "CloudRelay/CloudRelay.h"

#include "Platform/UserDefaults.h"

#include <QUrl>
#include <QUuid>

std::optional<QString> cloudHostID(const QString &endpoint)
{
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("icloud") || !url.path().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userName().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    const auto host = url.host();
    // Only the plain 8-4-4-4-12 form names a host; QUuid alone would also take braces.
    if (host.size() != 36 || QUuid::fromString(host).isNull())
        return std::nullopt;
    return host.toLower();
}

QuillmarError cloudError(const QString &message, int code)
{
    return QuillmarError(cloudErrorDomain, code, message);
}

bool cloudClientConsentGiven()
{
    return UserDefaults::standard().boolFor(cloudClientConsentKey);
}
