#include "DesktopControl/ElementAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {
const QStringList newTabWords = {QStringLiteral("new browser tab"), QStringLiteral("open new browser tab"),
                                 QStringLiteral("new tab")};
const QStringList browserWords = {QStringLiteral("browser"), QStringLiteral("open browser"),
                                  QStringLiteral("open browser tab"), QStringLiteral("new browser tab"),
                                  QStringLiteral("show browser")};
const QStringList addressWords = {QStringLiteral("address"),
                                  QStringLiteral("address bar"),
                                  QStringLiteral("url"),
                                  QStringLiteral("enter url"),
                                  QStringLiteral("enter a url"),
                                  QStringLiteral("website address"),
                                  QStringLiteral("search or enter address")};
const QStringList buttonLabels = {QStringLiteral("AXTitle"), QStringLiteral("AXDescription"), QStringLiteral("AXHelp"),
                                  QStringLiteral("AXIdentifier")};
const QStringList controlLabels = buttonLabels + QStringList{QStringLiteral("AXPlaceholderValue")};
const QStringList chatGptHosts = {QStringLiteral("chatgpt.com"), QStringLiteral("www.chatgpt.com"),
                                  QStringLiteral("chat.openai.com")};
const QStringList webSchemes = {QStringLiteral("http"), QStringLiteral("https")};
constexpr qsizetype elementLimit = 12000;

bool isEnabled(DesktopSystem &system, const AccessibleElement &element)
{
    const auto enabled = system.attribute(element, QStringLiteral("AXEnabled"));
    if (enabled.typeId() == QMetaType::Bool)
        return enabled.toBool();
    return true;
}

bool labelledWith(DesktopSystem &system, const AccessibleElement &element, const QStringList &labels,
                  const QStringList &words)
{
    for (const auto &label : labels) {
        if (words.contains(DesktopControl::stringAttribute(system, element, label).toLower()))
            return true;
    }
    return false;
}

// A web page of another site: nothing in it is the desktop application's own.
bool isForeignWebArea(DesktopSystem &system, const AccessibleElement &element)
{
    if (DesktopControl::stringAttribute(system, element, QStringLiteral("AXRole")) != QLatin1String("AXWebArea"))
        return false;
    const auto address = DesktopControl::stringAttribute(system, element, QStringLiteral("AXURL"));
    if (address.isEmpty())
        return false;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    return webSchemes.contains(url.scheme()) && !chatGptHosts.contains(url.host());
}
} // namespace

namespace DesktopControl {

QString stringAttribute(DesktopSystem &system, const AccessibleElement &element, const QString &name)
{
    const auto value = system.attribute(element, name);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (value.typeId() == QMetaType::QUrl)
        return value.toUrl().toString(QUrl::FullyEncoded);
    return {};
}

QList<AccessibleElement> walkElements(DesktopSystem &system, const AccessibleElement &root, qsizetype limit,
                                      std::chrono::steady_clock::time_point deadline,
                                      const std::function<bool(const AccessibleElement &)> &skip, bool *complete)
{
    QList<AccessibleElement> stack{root};
    QList<AccessibleElement> listed;
    while (!stack.isEmpty()) {
        if (listed.size() >= limit || system.now() >= deadline)
            break;
        const auto element = stack.takeLast();
        if (skip && skip(element))
            continue;
        listed.append(element);
        const auto children = system.attribute(element, QStringLiteral("AXChildren"));
        if (children.canConvert<QList<AccessibleElement>>())
            stack.append(children.value<QList<AccessibleElement>>());
    }
    if (complete)
        *complete = stack.isEmpty();
    return listed;
}

QList<AccessibleElement> trustedElements(DesktopSystem &system, const AccessibleElement &root,
                                         std::chrono::steady_clock::time_point deadline, bool *complete)
{
    const auto foreign = [&system](const AccessibleElement &element) { return isForeignWebArea(system, element); };
    return walkElements(system, root, elementLimit, deadline, foreign, complete);
}

bool isNewTabButton(DesktopSystem &system, const AccessibleElement &element)
{
    if (stringAttribute(system, element, QStringLiteral("AXRole")) != QLatin1String("AXButton"))
        return false;
    return isEnabled(system, element) && labelledWith(system, element, buttonLabels, newTabWords);
}

bool isBrowserControl(DesktopSystem &system, const AccessibleElement &element, bool browserButton)
{
    if (!isEnabled(system, element))
        return false;
    const auto role = stringAttribute(system, element, QStringLiteral("AXRole"));
    if (browserButton)
        return role == QLatin1String("AXButton") && labelledWith(system, element, controlLabels, browserWords);
    return role == QLatin1String("AXTextField") && labelledWith(system, element, controlLabels, addressWords);
}

} // namespace DesktopControl

bool isThreadLink(const QString &link, const QString &threadId, const std::optional<QString> &folder)
{
    if (threadId.isEmpty())
        return false;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const auto parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (url.scheme() == QLatin1String("codex") && url.host() == QLatin1String("threads"))
        return parts.size() == 1 && parts.first() == threadId;
    if (url.scheme() == QLatin1String("file")) {
        if (!folder)
            return false;
        const auto resolvedFolder = QFileInfo(*folder).canonicalFilePath();
        const auto resolvedFile = QFileInfo(QDir::cleanPath(url.toLocalFile())).canonicalFilePath();
        if (resolvedFolder.isEmpty() || !resolvedFile.startsWith(resolvedFolder + QLatin1Char('/')))
            return false;
    } else if (url.scheme() == QLatin1String("https")) {
        if (!chatGptHosts.contains(url.host()))
            return false;
    } else {
        return false;
    }
    return parts.size() >= 2 &&
           (parts.at(parts.size() - 2) == QLatin1String("thread") ||
            parts.at(parts.size() - 2) == QLatin1String("threads")) &&
           parts.last() == threadId;
}
