#include "Projects/ProjectsModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Observable.h"
#include "Projects/ProjectsState.h"
#include "Projects/TransferSettings.h"

QList<MachineChoice> machineChoices(BridgeFleet &fleet, const QString &leaveOut)
{
    QList<MachineChoice> choices{{QString(), QStringLiteral("Choose a machine\u2026")}};
    for (const auto &profile : fleet.profiles()) {
        if (profile.id == leaveOut)
            continue;
        auto label = fleet.profile(profile.id).name;
        if (!fleet.client(profile.id)->connected())
            label += QStringLiteral(" (offline)");
        choices.append({profile.id, label});
    }
    return choices;
}

ProjectsModel::ProjectsModel(BridgeFleet &fleet, QObject *parent)
    : RowListModel(parent), m_fleet(&fleet), m_group(TransferSettings::defaultGroup)
{
    connect(&fleet, &BridgeFleet::projectsChanged, this, &ProjectsModel::followFleet);
    connect(&fleet, &BridgeFleet::profilesChanged, this, &ProjectsModel::followFleet);
    connect(&fleet, &BridgeFleet::profilesChanged, this, &ProjectsModel::formChanged);
    connect(&fleet, &BridgeFleet::machinesChanged, this, &ProjectsModel::formChanged);
    followFleet();
}

QVariant ProjectsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &hosted = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return hosted.project.name;
    case IdRole:
        return hosted.id();
    case PathRole:
        return hosted.project.path;
    case HostRole:
        return hosted.host;
    case DesktopRole:
        return hosted.project.kind == QStringLiteral("desktop");
    default:
        return {};
    }
}

BridgeClient *ProjectsModel::client(const HostedProject &project) const
{
    return m_fleet ? m_fleet->client(project.host) : nullptr;
}

void ProjectsModel::followFleet()
{
    if (m_fleet)
        syncRows(m_fleet->allProjects(), [](const HostedProject &project) { return project.id(); });
}

void ProjectsModel::setName(const QString &name)
{
    assignProperty(this, m_name, name, &ProjectsModel::formChanged);
}

void ProjectsModel::setGroup(const QString &group)
{
    assignProperty(this, m_group, group, &ProjectsModel::formChanged);
}

void ProjectsModel::setHost(const QString &host)
{
    assignProperty(this, m_host, host, &ProjectsModel::formChanged);
}

bool ProjectsModel::canCreate() const
{
    if (m_creating || m_name.trimmed().isEmpty() || m_host.isEmpty() || !m_fleet)
        return false;
    const auto &profiles = m_fleet->profiles();
    const bool paired = std::any_of(profiles.cbegin(), profiles.cend(),
                                    [this](const BridgeProfile &profile) { return profile.id == m_host; });
    return paired && m_fleet->client(m_host)->connected();
}

void ProjectsModel::createProjectAndChat()
{
    if (m_creating || m_host.isEmpty() || !m_fleet)
        return;
    const auto &profiles = m_fleet->profiles();
    if (std::none_of(profiles.cbegin(), profiles.cend(),
                     [this](const BridgeProfile &profile) { return profile.id == m_host; }))
        return;
    m_creating = true;
    m_message.clear();
    Q_EMIT formChanged();
    detach(create(this, m_fleet->client(m_host), m_host, m_name, m_group));
}

QCoro::Task<void> ProjectsModel::create(QPointer<ProjectsModel> self, QPointer<BridgeClient> client, QString host,
                                        QString name, QString group)
{
    try {
        co_await requireAlive(client)->projects().createProject(name, group);
    } catch (const CancellationError &) {
        if (self) {
            self->m_creating = false;
            Q_EMIT self->formChanged();
        }
        throw;
    } catch (const std::exception &error) {
        requireAlive(self)->m_creating = false;
        self->m_message = describeError(error);
        Q_EMIT self->formChanged();
        co_return;
    }
    requireAlive(self)->m_creating = false;
    self->m_name.clear();
    self->m_createdHost = host;
    self->m_host.clear();
    Q_EMIT self->formChanged();
    Q_EMIT self->chatCreated(host);
}

void ProjectsModel::refreshAllProjects()
{
    if (!m_fleet)
        return;
    for (const auto &profile : m_fleet->profiles()) {
        detach([](QPointer<BridgeClient> client) -> QCoro::Task<void> {
            try {
                co_await requireAlive(client)->projects().loadProjects();
            } catch (const std::exception &) {
                // That machine's list keeps its last projects.
            }
        }(m_fleet->client(profile.id)));
    }
}

std::optional<HostedProject> ProjectsModel::takeRequestedProject()
{
    if (!m_fleet)
        return std::nullopt;
    auto requested = m_fleet->requestedProject();
    if (requested)
        m_fleet->setRequestedProject(std::nullopt);
    return requested;
}
