#pragma once

#include "Core/RowListModel.h"
#include "Fleet/BridgeFleet.h"

#include <QPointer>
#include <QString>
#include <optional>

class BridgeClient;

// A machine the pickers offer: a profile id (empty for "Choose a machine…") and its label, the machine's
// name with " (offline)" while its bridge is not connected.
struct MachineChoice
{
    QString id;
    QString label;
    bool operator==(const MachineChoice &) const = default;
};
// "Choose a machine…", then every profile in order but `leaveOut`.
QList<MachineChoice> machineChoices(BridgeFleet &fleet, const QString &leaveOut = {});

// The Projects tab: every machine's projects in the fleet's order, and the form that creates a project
// with its first chat. The rows follow the fleet by hosted project id, so a machine's reload changes
// only its rows.
class ProjectsModel : public RowListModel<HostedProject>
{
    Q_OBJECT

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        NameRole,
        PathRole,
        HostRole,
        DesktopRole,
    };

    explicit ProjectsModel(BridgeFleet &fleet, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    BridgeFleet &fleet() const { return *m_fleet; }
    const HostedProject &project(int row) const { return m_rows.at(row); }
    BridgeClient *client(const HostedProject &project) const;

    // The form.
    const QString &name() const { return m_name; }
    void setName(const QString &name);
    const QString &group() const { return m_group; }
    void setGroup(const QString &group);
    const QString &host() const { return m_host; }
    void setHost(const QString &host);
    const QString &createdHost() const { return m_createdHost; }
    bool creating() const { return m_creating; }
    // Why the last creation failed; empty otherwise.
    const QString &message() const { return m_message; }
    bool canCreate() const;
    bool canTransfer() const { return m_fleet->profiles().size() >= 2; }

    // Creates the project on the chosen machine and its first chat there; a press while one runs is
    // ignored. On success the form empties but for the group, and chatCreated names the machine.
    void createProjectAndChat();
    // Every machine reloads its projects, side by side; failures are dropped.
    void refreshAllProjects();
    // The project that an opened link asks for, once: taking it clears the fleet's request.
    std::optional<HostedProject> takeRequestedProject();

Q_SIGNALS:
    void formChanged();
    void chatCreated(const QString &host);

private:
    void followFleet();
    static QCoro::Task<void> create(QPointer<ProjectsModel> self, QPointer<BridgeClient> client, QString host,
                                    QString name, QString group);

    QPointer<BridgeFleet> m_fleet;
    QString m_name;
    QString m_group;
    QString m_host;
    QString m_createdHost;
    bool m_creating = false;
    QString m_message;
};
