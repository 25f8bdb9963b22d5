#include "Projects/ProjectThreadsModel.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Chats/ChatListModel.h"
#include "Chats/ChatsState.h"
#include "DesktopControl/DesktopState.h"
#include "Fleet/BridgeFleet.h"
#include "Platform/UserDefaults.h"
#include "Projects/JsonBody.h"
#include "Projects/ProjectsState.h"

#include <QFileInfo>
#include <QJsonObject>

namespace {
// Removed chats (unless asked for) and the search out; the rest in the chat order.
class VisibleThreads : public QSortFilterProxyModel
{
public:
    VisibleThreads(ProjectThreadsModel &model) : QSortFilterProxyModel(&model), m_model(model)
    {
        setSourceModel(&model);
        setDynamicSortFilter(true);
        sort(0);
    }

    void refresh() { invalidate(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &) const override
    {
        const auto *remote = m_model.remote();
        if (!remote)
            return false;
        const auto chat = m_model.chat(row);
        if (!m_model.showRemoved() && remote->chats().hiddenChats().contains(chat.id))
            return false;
        return m_model.search().isEmpty() ||
               remote->chats().displayTitle(chat).contains(m_model.search(), Qt::CaseInsensitive);
    }

    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        const auto *remote = m_model.remote();
        return remote && remote->chats().chatSortsBefore(m_model.chat(left.row()), m_model.chat(right.row()));
    }

private:
    ProjectThreadsModel &m_model;
};
} // namespace

ProjectThreadsModel::ProjectThreadsModel(BridgeFleet &fleet, BridgeClient *remote, Project project, QObject *parent)
    : RowListModel(parent), m_fleet(&fleet), m_remote(remote), m_project(std::move(project)),
      m_visible(new VisibleThreads(*this))
{
    auto refilter = [this] { static_cast<VisibleThreads *>(m_visible)->refresh(); };
    auto repaint = [this] {
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
    };
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this, refilter](const QString &key) {
        if (key == ChatListModel::showRemovedKey) {
            refilter();
            Q_EMIT stateChanged();
        }
    });
    if (!m_remote)
        return;
    auto &chats = m_remote->chats();
    connect(&chats, &ChatsState::hiddenChatsChanged, this, refilter);
    connect(&chats, &ChatsState::chatActivityChanged, this, refilter);
    connect(&chats, &ChatsState::chatTitlesChanged, this, [repaint, refilter] {
        repaint();
        refilter();
    });
    connect(&chats, &ChatsState::threadWorkspacesChanged, this, repaint);
    connect(m_remote, &BridgeClient::connectedChanged, this, [this] {
        Q_EMIT stateChanged();
        // Only a new connection reloads; losing it keeps the list.
        if (m_remote && m_remote->connected())
            reload();
    });
    connect(m_remote, &BridgeClient::bridgeBuildChanged, this, &ProjectThreadsModel::stateChanged);
    connect(&fleet, &BridgeFleet::profilesChanged, this, &ProjectThreadsModel::stateChanged);
}

QVariant ProjectThreadsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_remote)
        return {};
    const auto &chat = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return chat.id;
    case Qt::DisplayRole:
    case TitleRole:
        return m_remote->chats().displayTitle(chat);
    case FolderRole:
        return QFileInfo(m_remote->chats().threadWorkspaces().value(chat.id, chat.cwd)).fileName();
    default:
        return {};
    }
}

BridgeClient *ProjectThreadsModel::remote() const
{
    return m_remote;
}

void ProjectThreadsModel::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    static_cast<VisibleThreads *>(m_visible)->refresh();
    Q_EMIT stateChanged();
}

bool ProjectThreadsModel::showRemoved() const
{
    return UserDefaults::standard().boolFor(ChatListModel::showRemovedKey);
}

void ProjectThreadsModel::setShowRemoved(bool show)
{
    if (showRemoved() != show)
        UserDefaults::standard().setBool(ChatListModel::showRemovedKey, show);
}

bool ProjectThreadsModel::connected() const
{
    return m_remote && m_remote->connected();
}

bool ProjectThreadsModel::canTransfer() const
{
    return !isDesktop() && m_fleet && m_fleet->profiles().size() >= 2 && connected();
}

bool ProjectThreadsModel::canAddToChatGPT() const
{
    return !isDesktop() && connected() && !m_registering && bridgeBuildAtLeast(m_remote->bridgeBuild(), 48);
}

bool ProjectThreadsModel::showsUpdateNote() const
{
    return !isDesktop() && !(m_remote && bridgeBuildAtLeast(m_remote->bridgeBuild(), 48));
}

QString ProjectThreadsModel::emptyNote() const
{
    if (!m_loaded || !m_rows.isEmpty() || m_message)
        return {};
    return connected() ? QStringLiteral("No saved threads in this project.")
                       : QStringLiteral("This computer is offline. Its chat list will refresh when it reconnects.");
}

QCoro::Task<void> ProjectThreadsModel::loadThreads(bool older, CancellationToken cancel)
{
    if (m_loading || !m_remote)
        co_return;
    QPointer<ProjectThreadsModel> self(this);
    m_loading = true;
    m_message.reset();
    Q_EMIT stateChanged();
    const auto cursor = older ? m_next : std::nullopt;
    try {
        const auto page = co_await m_remote->chats().loadProjectThreads(m_project, cursor);
        cancel.checkCancellation();
        requireAlive(self);
        if (older) {
            QList<Chat> added;
            for (const auto &chat : page.chats) {
                const bool held =
                    std::any_of(m_rows.cbegin(), m_rows.cend(), [&](const Chat &c) { return c.id == chat.id; }) ||
                    std::any_of(added.cbegin(), added.cend(), [&](const Chat &c) { return c.id == chat.id; });
                if (!held)
                    added.append(chat);
            }
            appendRows(added);
        } else {
            syncRows(page.chats, [](const Chat &chat) { return chat.id; });
        }
        m_next = page.nextCursor;
        m_loaded = true;
    } catch (const CancellationError &) {
        if (self) {
            self->m_loading = false;
            Q_EMIT self->stateChanged();
        }
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->m_message = describeError(error);
    }
    requireAlive(self)->m_loading = false;
    Q_EMIT self->stateChanged();
}

void ProjectThreadsModel::setActionMessage(const QString &message)
{
    m_actionMessage = message;
    Q_EMIT stateChanged();
}

void ProjectThreadsModel::openBrowserInChatGPT()
{
    if (m_handingOff || !m_remote || !m_fleet)
        return;
    m_remote->desktop().setBrowserProject(m_project.name);
    m_fleet->setBrowserProfile(m_remote->profileID());
    m_fleet->setRequestedSection(browserSection);
    m_handingOff = true;
    setActionMessage(QString());
    detach(handOffToBrowser(this, m_remote, m_project));
}

QCoro::Task<void> ProjectThreadsModel::handOffToBrowser(QPointer<ProjectThreadsModel> self,
                                                        QPointer<BridgeClient> remote, Project project)
{
    QString failure;
    try {
        auto page = co_await requireAlive(remote)->chats().loadProjectThreads(project);
        auto &chats = requireAlive(remote)->chats();
        std::stable_sort(page.chats.begin(), page.chats.end(),
                         [&chats](const Chat &a, const Chat &b) { return chats.chatSortsBefore(a, b); });
        if (!page.chats.isEmpty()) {
            remote->desktop().setBrowserThread(page.chats.first().id);
        } else {
            co_await remote->chats().createChat(project);
            const auto &selected = requireAlive(remote)->chats().selected();
            remote->desktop().setBrowserThread(selected ? selected->id : QString());
        }
        co_await requireAlive(remote)->desktop().desktop(
            jsonBody("action", QStringLiteral("browser-open"), "threadId", remote->desktop().browserThread()));
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (self) {
        self->m_handingOff = false;
        self->setActionMessage(failure);
    }
}

void ProjectThreadsModel::newChatInProject()
{
    if (isDesktop()) {
        Q_EMIT chooseWorkspace();
        return;
    }
    if (m_creatingChat || !m_remote)
        return;
    m_creatingChat = true;
    setActionMessage(QString());
    detach(createChat(this, m_remote, m_project));
}

QCoro::Task<void> ProjectThreadsModel::createChat(QPointer<ProjectThreadsModel> self, QPointer<BridgeClient> remote,
                                                  Project project)
{
    try {
        co_await requireAlive(remote)->chats().createChat(project);
    } catch (const CancellationError &) {
        if (self)
            self->m_creatingChat = false;
        co_return;
    } catch (const std::exception &error) {
        if (self) {
            self->m_creatingChat = false;
            self->setActionMessage(describeError(error));
        }
        co_return;
    }
    if (!self)
        co_return;
    self->m_creatingChat = false;
    Q_EMIT self->showChat();
    co_await self->loadThreads(false);
}

void ProjectThreadsModel::addProjectToChatGPT()
{
    if (m_registering || !m_remote)
        return;
    m_registering = true;
    setActionMessage(QString());
    detach(registerProject(this, m_remote, m_project));
}

QCoro::Task<void> ProjectThreadsModel::registerProject(QPointer<ProjectThreadsModel> self,
                                                       QPointer<BridgeClient> remote, Project project)
{
    QString failure;
    try {
        co_await requireAlive(remote)->request(QStringLiteral("/projects/register"), jsonBody("path", project.path));
        requireAlive(remote)->setConnectionMessage(
            QStringLiteral("Project added to ChatGPT on this computer. Refresh its project sidebar if needed."));
        co_await remote->projects().loadProjects();
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (self) {
        self->m_registering = false;
        self->setActionMessage(failure);
    }
}

void ProjectThreadsModel::openChatAndReload()
{
    Q_EMIT showChat();
    reload();
}
