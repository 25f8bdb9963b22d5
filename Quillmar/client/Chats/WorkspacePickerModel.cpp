#include "Chats/WorkspacePickerModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatsState.h"
#include "Core/Async.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Core/ShownText.h"

#include <algorithm>
#include <iterator>

namespace {
// Folder names and groups come from the bridge: one line, and short enough for a menu.
constexpr qsizetype shownNameLimit = 120;

QString shownName(const QString &text)
{
    return cappedText(withoutControls(text, LineBreaks::Replaced), shownNameLimit);
}
} // namespace

WorkspaceFolderList::WorkspaceFolderList(QObject *parent) : QAbstractListModel(parent) {}

int WorkspaceFolderList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_folders.size()) + 1;
}

QVariant WorkspaceFolderList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    if (row == 0) {
        if (role == Qt::DisplayRole)
            return QStringLiteral("Choose a project folder\u2026");
        if (role == PathRole)
            return QString();
        return {};
    }
    const auto &folder = m_folders.at(row - 1);
    switch (role) {
    case Qt::DisplayRole:
        return WorkspacePickerModel::folderLabel(folder);
    case Qt::ToolTipRole:
        return withoutControls(folder.path, LineBreaks::Replaced);
    case PathRole:
        return folder.path;
    default:
        return {};
    }
}

void WorkspaceFolderList::setFolders(const QList<WorkspaceOption> &folders)
{
    // The none row stays; the folders before it go and the new ones come after it.
    if (!m_folders.isEmpty()) {
        beginRemoveRows({}, 1, int(m_folders.size()));
        m_folders.clear();
        endRemoveRows();
    }
    if (folders.isEmpty())
        return;
    beginInsertRows({}, 1, int(folders.size()));
    m_folders = folders;
    endInsertRows();
}

int WorkspaceFolderList::rowOf(const QString &path) const
{
    if (path.isEmpty())
        return 0;
    for (qsizetype index = 0; index < m_folders.size(); ++index) {
        if (m_folders.at(index).path == path)
            return int(index) + 1;
    }
    return 0;
}

WorkspacePickerModel::WorkspacePickerModel(BridgeClient &client, std::optional<Chat> chat,
                                           std::optional<Project> project, QObject *parent)
    : QObject(parent), m_client(&client), m_chat(std::move(chat)), m_project(std::move(project))
{
    connect(&client.chats(), &ChatsState::runningChatIDsChanged, this, &WorkspacePickerModel::refreshTurnRunning);
    refreshTurnRunning();
}

QString WorkspacePickerModel::title() const
{
    return m_chat ? QStringLiteral("Chat workspace") : QStringLiteral("New chat workspace");
}

QString WorkspacePickerModel::confirmTitle() const
{
    return m_chat ? QStringLiteral("Save workspace") : QStringLiteral("Create chat");
}

QList<WorkspaceOption> WorkspacePickerModel::offeredFolders(const QList<WorkspaceOption> &choices,
                                                            const std::optional<Project> &project)
{
    if (!project || project->kind != QLatin1String("desktop"))
        return choices;
    QList<WorkspaceOption> offered;
    std::copy_if(choices.cbegin(), choices.cend(), std::back_inserter(offered),
                 [&project](const WorkspaceOption &folder) { return folder.group == project->name; });
    return offered;
}

Project WorkspacePickerModel::newChatProject(const QList<WorkspaceOption> &choices, const QString &selected,
                                             const QString &bridgeID)
{
    const auto chosen = std::find_if(choices.cbegin(), choices.cend(),
                                     [&selected](const WorkspaceOption &folder) { return folder.path == selected; });
    Project project;
    project.id = QStringLiteral("folder:") + selected;
    project.name = chosen != choices.cend() ? chosen->name : QStringLiteral("Project");
    project.path = selected;
    project.kind = QStringLiteral("folder");
    if (!bridgeID.isEmpty())
        project.originBridgeID = bridgeID;
    return project;
}

QString WorkspacePickerModel::folderLabel(const WorkspaceOption &folder)
{
    if (folder.group.isEmpty())
        return shownName(folder.name);
    return shownName(folder.group) + QStringLiteral(" / ") + shownName(folder.name);
}

void WorkspacePickerModel::load()
{
    if (m_loadStarted || !m_client)
        return;
    m_loadStarted = true;
    detach([](QPointer<WorkspacePickerModel> self, QPointer<BridgeClient> client) -> QCoro::Task<void> {
        QList<WorkspaceOption> choices;
        QString failure;
        try {
            choices = co_await requireAlive(client)->chats().loadWorkspaces();
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        auto *model = requireAlive(self);
        if (failure.isEmpty())
            model->showLoaded(choices);
        else
            model->setError(failure);
        model->setLoading(false);
    }(this, m_client));
}

void WorkspacePickerModel::showLoaded(const QList<WorkspaceOption> &choices)
{
    m_choices = choices;
    m_folders.setFolders(offeredFolders(choices, m_project));
    if (!m_chat || !m_client)
        return;
    // The maps that the same reply has just brought.
    const auto &chats = m_client->chats();
    m_revision = chats.workspaceRevisions().value(m_chat->id, 0);
    const auto current = chats.threadWorkspaces().value(m_chat->id, m_chat->cwd);
    const bool offered = std::any_of(m_choices.cbegin(), m_choices.cend(),
                                     [&current](const WorkspaceOption &folder) { return folder.path == current; });
    if (offered && !current.isEmpty())
        setSelected(current);
}

void WorkspacePickerModel::select(const QString &path)
{
    if (m_working || (!path.isEmpty() && m_folders.rowOf(path) == 0))
        return;
    setSelected(path);
}

void WorkspacePickerModel::save()
{
    if (!m_canSave || !m_client)
        return;
    setWorking(true);
    setError({});
    std::optional<Project> newChat;
    if (!m_chat)
        newChat = newChatProject(m_choices, m_selected, m_client->bridgeID());
    detach([](QPointer<WorkspacePickerModel> self, QPointer<BridgeClient> client, std::optional<Chat> chat,
              std::optional<Project> project, QString folder, qint64 revision) -> QCoro::Task<void> {
        QString failure;
        try {
            if (chat)
                co_await requireAlive(client)->chats().setThreadWorkspace(*chat, folder, revision);
            else
                co_await requireAlive(client)->chats().createChat(*project);
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        auto *model = requireAlive(self);
        if (failure.isEmpty()) {
            if (!chat)
                Q_EMIT model->created();
            if (self)
                Q_EMIT self->done();
        } else {
            model->setError(failure);
        }
        if (self)
            self->setWorking(false);
    }(this, m_client, m_chat, newChat, m_selected, m_revision));
}

void WorkspacePickerModel::setLoading(bool loading)
{
    if (assignProperty(this, m_loading, loading, &WorkspacePickerModel::loadingChanged))
        refreshCanSave();
}

void WorkspacePickerModel::setWorking(bool working)
{
    if (assignProperty(this, m_working, working, &WorkspacePickerModel::workingChanged))
        refreshCanSave();
}

void WorkspacePickerModel::setError(const QString &error)
{
    assignProperty(this, m_error, error, &WorkspacePickerModel::errorChanged);
}

void WorkspacePickerModel::setSelected(const QString &path)
{
    if (assignProperty(this, m_selected, path, &WorkspacePickerModel::selectedChanged))
        refreshCanSave();
}

void WorkspacePickerModel::refreshCanSave()
{
    assignProperty(this, m_canSave, !m_loading && !m_working && !m_selected.isEmpty(),
                   &WorkspacePickerModel::canSaveChanged);
}

void WorkspacePickerModel::refreshTurnRunning()
{
    const bool running = m_chat && m_client && m_client->chats().runningChatIDs().contains(m_chat->id);
    assignProperty(this, m_turnRunning, running, &WorkspacePickerModel::turnRunningChanged);
}
