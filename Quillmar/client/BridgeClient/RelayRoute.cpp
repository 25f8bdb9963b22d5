#include "BridgeClient/RelayRoute.h"

#include "Platform/UserDefaults.h"

#include <QUrl>

namespace {
std::function<RelayRoute &()> &installedRoute()
{
    static std::function<RelayRoute &()> route;
    return route;
}
} // namespace

std::optional<QString> cloudHostID(const QString &endpoint)
{
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("icloud") || !url.path().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userName().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    const auto host = url.host();
    if (!isPlainUUID(host))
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

RelayRoute &RelayRoute::current()
{
    const auto &route = installedRoute();
    if (!route)
        throw cloudError(QStringLiteral("This program has no relay connection."), 1);
    return route();
}

void RelayRoute::install(std::function<RelayRoute &()> route)
{
    installedRoute() = std::move(route);
}
