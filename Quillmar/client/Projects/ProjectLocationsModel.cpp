#include "Projects/ProjectLocationsModel.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BridgeReply.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Projects/ProjectsState.h"

const QString ProjectLocationsModel::loadFailurePrefix =
    QStringLiteral("Could not load locations. This feature requires bridge build 45 or newer. ");
const QString ProjectLocationsModel::savedMessage =
    QStringLiteral("Location saved. Existing files and chats stay where they are.");

FolderEntry FolderEntry::fromJson(const QJsonObject &object)
{
    FolderEntry entry;
    entry.id = jsonString(object, u"id").value_or(QString());
    entry.name = jsonString(object, u"name").value_or(QString());
    entry.path = jsonString(object, u"path").value_or(QString());
    entry.custom = jsonBool(object, u"custom").value_or(false);
    entry.defaultPath = jsonString(object, u"defaultPath").value_or(QString());
    return entry;
}

ProjectLocationsModel::ProjectLocationsModel(BridgeClient *remote, QObject *parent)
    : RowListModel(parent), m_remote(remote)
{
    if (m_remote)
        connect(m_remote, &BridgeClient::connectedChanged, this, &ProjectLocationsModel::canSaveChanged);
}

QVariant ProjectLocationsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &entry = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return entry.name;
    case TextRole:
        return text(index.row());
    case StatusRole:
        return entry.custom ? QStringLiteral("Saved Quillmar location") : QStringLiteral("Following ChatGPT");
    case DefaultRole:
        return QStringLiteral("ChatGPT default: ") + entry.defaultPath;
    case IdRole:
        return entry.id;
    default:
        return {};
    }
}

bool ProjectLocationsModel::canSave() const
{
    return !m_busy && m_remote && m_remote->connected();
}

QString ProjectLocationsModel::text(int row) const
{
    const auto &entry = m_rows.at(row);
    const auto edit = m_edits.constFind(entry.id);
    return edit != m_edits.cend() ? *edit : entry.path;
}

void ProjectLocationsModel::edit(int row, const QString &text)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_edits.insert(m_rows.at(row).id, text);
}

QCoro::Task<void> ProjectLocationsModel::load(CancellationToken cancel)
{
    QPointer<ProjectLocationsModel> self(this);
    setBusy(true);
    try {
        const auto reply = co_await requireAlive(m_remote)->request(QStringLiteral("/file-locations"), std::nullopt,
                                                                    std::nullopt, cancel);
        QList<FolderEntry> rows;
        for (const auto &object : jsonObjects(reply, u"folders"))
            rows.append(FolderEntry::fromJson(object));
        requireAlive(self)->m_edits.clear();
        self->setRows(std::move(rows));
        self->setMessage(QString());
    } catch (const CancellationError &) {
        if (self)
            self->setBusy(false);
        throw;
    } catch (const std::exception &error) {
        // The build is named only where it explains the failure: the bridge lacks the route, or reports
        // an older build.
        const auto *refused = dynamic_cast<const RequestFailed *>(&error);
        const bool missingRoute =
            refused && refused->failure().kind == RequestFailure::Kind::Refused && refused->failure().status == 404;
        const auto build = self && self->m_remote ? bridgeBuildNumber(self->m_remote->bridgeBuild()) : std::nullopt;
        const bool older = build && *build < 45;
        requireAlive(self)->setMessage(missingRoute || older ? loadFailurePrefix + describeError(error)
                                                             : describeError(error));
    }
    requireAlive(self)->setBusy(false);
}

QCoro::Task<void> ProjectLocationsModel::save(int row, bool useDefault)
{
    if (!canSave() || row < 0 || row >= m_rows.size())
        co_return;
    QPointer<ProjectLocationsModel> self(this);
    QPointer<BridgeClient> remote = m_remote;
    const auto entry = m_rows.at(row);
    setBusy(true);
    const QJsonObject body{{QStringLiteral("id"), entry.id},
                           {QStringLiteral("expectedPath"), entry.path},
                           {QStringLiteral("path"), useDefault ? QJsonValue() : QJsonValue(text(row))}};
    try {
        const auto reply = co_await requireAlive(remote)->request(QStringLiteral("/file-locations"), body);
        QList<FolderEntry> rows;
        for (const auto &object : jsonObjects(reply, u"folders"))
            rows.append(FolderEntry::fromJson(object));
        // Only the saved row's edit is settled; what was typed into other rows stays.
        requireAlive(self)->m_edits.remove(entry.id);
        self->setRows(std::move(rows));
        self->setMessage(savedMessage);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->setMessage(describeError(error));
        self->setBusy(false);
        co_return;
    }
    try {
        co_await requireAlive(remote)->projects().loadProjects();
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->setMessage(describeError(error));
    }
    requireAlive(self)->setBusy(false);
}

void ProjectLocationsModel::setRows(QList<FolderEntry> rows)
{
    // Also an unchanged entry is reported: its field may have shown a dropped edit.
    replaceRows(rows, true);
}

void ProjectLocationsModel::setMessage(const QString &message)
{
    assignProperty(this, m_message, message, &ProjectLocationsModel::messageChanged);
}

void ProjectLocationsModel::setBusy(bool busy)
{
    if (assignProperty(this, m_busy, busy, &ProjectLocationsModel::busyChanged))
        Q_EMIT canSaveChanged();
}
