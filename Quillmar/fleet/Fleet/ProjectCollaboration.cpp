#include "Fleet/ProjectCollaboration.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatsState.h"
#include "CloudRelay/CloudRelay.h"
#include "Core/Json.h"
#include "Fleet/BridgeFleet.h"
#include "Projects/ProjectsState.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

namespace {
QuillmarError collaborationError(const QString &message)
{
    return QuillmarError(QStringLiteral("Quillmar"), 1, message);
}

QString lastPathComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
} // namespace

namespace ProjectCollaboration {

bool isSupported(const QJsonObject &health)
{
    const auto handlers = jsonArray(health, u"requestHandlers");
    if (!handlers)
        return false;
    bool listed = false;
    for (const auto &handler : *handlers) {
        if (!handler.isString())
            return false;
        listed = listed || handler.toString() == requestHandler;
    }
    return listed;
}

QString sourceName(const QString &machineName, const std::optional<QString> &chatFolder)
{
    const auto label = chatFolder ? lastPathComponent(*chatFolder) : QStringLiteral("Project");
    return machineName + QStringLiteral(" / ") + label;
}

QString endpointHost(const QString &endpoint)
{
    const QUrl url(endpoint, QUrl::StrictMode);
    const auto separator = endpoint.indexOf(QLatin1String("://"));
    if (!url.isValid() || url.host().isEmpty() || separator < 0)
        return {};
    // QUrl folds the host to lower case; the comparison wants it as written.
    auto authority = endpoint.mid(separator + 3);
    const auto end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    if (authority.startsWith(QLatin1Char('['))) {
        const auto close = authority.indexOf(QLatin1Char(']'));
        return close > 0 ? authority.mid(1, close - 1) : QString();
    }
    const auto colon = authority.lastIndexOf(QLatin1Char(':'));
    return colon >= 0 ? authority.left(colon) : authority;
}

bool isShareableEndpoint(const QString &endpoint)
{
    if (cloudHostID(endpoint))
        return true;
    const QUrl url(endpoint, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userName().isEmpty() && url.password().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

EndpointChoice chooseEndpoint(const QString &projectEndpoint, bool sameBridge, const QJsonObject &grant)
{
    static const QStringList loopbackHosts = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                                              QStringLiteral("::1")};
    if (sameBridge || !loopbackHosts.contains(endpointHost(projectEndpoint)))
        return {projectEndpoint, false};
    const auto reported = jsonString(grant, u"endpoint").value_or(QString());
    if (reported.isEmpty())
        return {};
    if (!isShareableEndpoint(reported))
        return {QString(), true};
    return {reported, false};
}

} // namespace ProjectCollaboration

// ---- Duplicate-identity guard and project references ----

void BridgeFleet::checkBridgeIdentity(const QString &identity, const QString &profileID)
{
    if (identity.isEmpty())
        return;
    for (const auto &other : std::as_const(m_profiles)) {
        if (other.id == profileID)
            continue;
        const auto *client = existingClient(other.id);
        if (client && client->connected() && client->bridgeID() == identity) {
            throw collaborationError(
                QStringLiteral("This bridge has the same identity as ") + profile(other.id).name +
                QStringLiteral(". Update and restart the host companion on each computer to separate "
                               "their state. This connection was paused to prevent duplicate "
                               "queues."));
        }
    }
}

QCoro::Task<HostedProject> BridgeFleet::resolveProjectReference(ProjectReference reference)
{
    QPointer<BridgeFleet> self(this);
    const auto found = std::find_if(m_profiles.cbegin(), m_profiles.cend(), [&](const BridgeProfile &profile) {
        return client(profile.id)->bridgeID().toLower() == reference.bridge;
    });
    if (found == m_profiles.cend())
        throw collaborationError(
            QStringLiteral("Pair this project\u2019s original bridge before opening or linking it."));
    const auto host = found->id;
    QPointer<BridgeClient> client = this->client(host);
    if (client->connected()) {
        co_await client->projects().loadProjects();
        requireAlive(self);
    }
    for (const auto &project : requireAlive(client)->projects().projects()) {
        if (project.id == reference.project)
            co_return HostedProject{project, host};
    }
    throw collaborationError(
        QStringLiteral("The referenced project is not available. Reconnect its host computer and refresh Projects."));
}

QCoro::Task<void> BridgeFleet::prepareProjectReferences(QString thread, QString text, QString profileID)
{
    QPointer<BridgeFleet> self(this);
    QPointer<BridgeClient> source = client(profileID);
    const auto links = ProjectReference::findLinks(text);
    if (links.isEmpty())
        co_return;
    const auto health = co_await requireAlive(source)->request(QStringLiteral("/health"));
    requireAlive(self);
    if (!ProjectCollaboration::isSupported(health))
        throw collaborationError(QStringLiteral("Update the source bridge before linking projects."));
    for (const auto &link : links) {
        co_await requireAlive(self)->linkProject(link, source, thread, health);
    }
}

QCoro::Task<void> BridgeFleet::linkProject(ProjectReference link, QPointer<BridgeClient> source, QString thread,
                                           QJsonObject sourceHealth)
{
    QPointer<BridgeFleet> self(this);
    const auto hosted = co_await resolveProjectReference(link);
    requireAlive(self);
    QPointer<BridgeClient> project = client(hosted.host);
    const auto projectEndpoint = project->endpoint();
    if (!project->connected()) {
        throw collaborationError(QStringLiteral("Reconnect ") + project->machineName() +
                                 QStringLiteral(" to establish this project link. Existing links work again when its "
                                                "bridge is reachable."));
    }

    auto health = sourceHealth;
    if (project->profileID() != requireAlive(source)->profileID()) {
        health = co_await project->request(QStringLiteral("/health"));
        requireAlive(self);
    }
    if (!ProjectCollaboration::isSupported(health)) {
        throw collaborationError(QStringLiteral("Update the bridge on ") + requireAlive(project)->machineName() +
                                 QStringLiteral(" before linking this project."));
    }

    const auto *sender = requireAlive(source);
    std::optional<QString> chatFolder;
    const auto &chats = sender->chats().chats();
    const auto chat = std::find_if(chats.cbegin(), chats.cend(), [&](const Chat &chat) { return chat.id == thread; });
    if (chat != chats.cend())
        chatFolder = chat->cwd;
    else if (sender->chats().selected())
        chatFolder = sender->chats().selected()->cwd;
    const QJsonObject grantBody{
        {QStringLiteral("sourceBridge"), sender->bridgeID()},
        {QStringLiteral("sourceThread"), thread},
        {QStringLiteral("sourceName"), ProjectCollaboration::sourceName(sender->machineName(), chatFolder)},
        {QStringLiteral("project"), link.project},
    };
    const auto grant = co_await requireAlive(project)->request(QStringLiteral("/collaboration/grant"), grantBody);
    requireAlive(self);

    if (jsonString(grant, u"bridgeID").value_or(QString()).toLower() != link.bridge)
        throw collaborationError(
            QStringLiteral("The referenced bridge identity changed. Reconnect and copy a new project link."));

    const bool sameBridge = requireAlive(source)->bridgeID().toLower() == link.bridge;
    const auto choice = ProjectCollaboration::chooseEndpoint(projectEndpoint, sameBridge, grant);
    const auto projectName = requireAlive(project)->machineName();
    if (choice.refused) {
        throw collaborationError(
            QStringLiteral("The bridge on ") + projectName +
            QStringLiteral(" reported an address that cannot be shared with another computer. Check "
                           "its Tailscale sharing address, then send the message again."));
    }
    if (choice.endpoint.isEmpty()) {
        throw collaborationError(QStringLiteral("Enable Tailscale sharing on ") + projectName +
                                 QStringLiteral(" before linking it from another computer."));
    }

    const QJsonObject linkBody{
        {QStringLiteral("sourceThread"), thread},
        {QStringLiteral("bridgeID"), link.bridge},
        {QStringLiteral("project"), link.project},
        {QStringLiteral("endpoint"), choice.endpoint},
        {QStringLiteral("token"), jsonString(grant, u"token").value_or(QString())},
        {QStringLiteral("name"), hosted.project.name},
    };
    co_await requireAlive(source)->request(QStringLiteral("/collaboration/link"), linkBody);
}
