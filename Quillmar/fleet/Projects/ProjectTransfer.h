#pragma once

#include "Core/Async.h"
#include "Fleet/BridgeFleet.h"
#include "Projects/ProjectsModel.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class Clock;
class BridgeClient;

// The transfer of one project to another machine: the form, both plans, the latest job and the
// procedure that drives the two bridges. The sheet that shows it and every running step share it, so
// a step that outlives a closed sheet still writes into live state (where nothing shows it).
class ProjectTransfer : public QObject, public std::enable_shared_from_this<ProjectTransfer>
{
    Q_OBJECT

public:
    static const QString buildGateMessage;
    static const QString unreachableSourceMessage;
    static constexpr std::chrono::milliseconds pollInterval{2000};

    // Made with the defaults applied; deleted once neither the sheet nor a step holds it.
    static std::shared_ptr<ProjectTransfer> create(BridgeFleet &fleet, HostedProject source, Clock &clock);

    BridgeFleet *fleet() const { return m_fleet; }
    const HostedProject &source() const { return m_source; }
    const QString &destination() const { return m_destination; }
    const QHash<QString, QString> &categoryPaths() const { return m_categoryPaths; }
    const QString &group() const { return m_group; }
    const QString &name() const { return m_name; }
    const QString &target() const { return m_target; }
    const QJsonObject &sourcePlan() const { return m_sourcePlan; }
    const QJsonObject &destinationPlan() const { return m_destinationPlan; }
    const QJsonObject &job() const { return m_job; }
    bool working() const { return m_working; }
    const QString &message() const { return m_message; }
    bool reviewed() const { return m_reviewed; }

    // Each change but the first values hides the review; the destination loads its folders, the group
    // and the name propose a new folder.
    void setDestination(const QString &profileID);
    void setGroup(const QString &group);
    void setName(const QString &name);
    void setTarget(const QString &target);

    QList<MachineChoice> destinationChoices() const;
    BridgeClient *sourceClient() const;
    // None while no destination, or one that is no longer paired, is chosen.
    BridgeClient *destinationClient() const;
    bool canPreview() const;

    // The review's texts.
    // "<files> entries · <size>", or empty without an integer "files".
    QString entriesLine() const;
    QStringList excludedItems() const;
    int excludedCount() const;
    bool sharedMode() const;
    QString startTitle() const;
    QString progressLabel() const;
    QString closeTitle() const;
    bool offersRegistrationRetry() const;

    void applyDefaults();
    void updateTarget();

    // The buttons: each starts one step, ignored while one runs or without a destination.
    void preview();
    void start();
    void retryRegistration();
    // Reads the destination's folders for the proposed folder; a late or failed reply changes nothing.
    QCoro::Task<void> loadDestinationFolders();

    // Both builds parse as decimal integers above 54.
    static bool buildsAllowTransfer(const QString &sourceBuild, const QString &destinationBuild);
    // The address the destination fetches the snapshot from: the source's HTTPS address, or its loopback
    // address when the destination is on the same computer; none otherwise.
    static std::optional<QString> sourceEndpointFor(const QString &source, const QString &destination);
    // 32 lowercase hexadecimal digits.
    static QString newRequestID();
    // "/transfers?id=" with the id percent-encoded, so that it stays one query value.
    static QString jobPath(const QString &id);

Q_SIGNALS:
    // Any field changed.
    void changed();

private:
    ProjectTransfer(BridgeFleet &fleet, HostedProject source, Clock &clock);

    static QCoro::Task<void> runPreview(std::shared_ptr<ProjectTransfer> self, QPointer<BridgeClient> destination);
    static QCoro::Task<void> runStart(std::shared_ptr<ProjectTransfer> self, QPointer<BridgeClient> destination);
    static QCoro::Task<void> runRetry(std::shared_ptr<ProjectTransfer> self, QPointer<BridgeClient> destination);
    QCoro::Task<void> followSourceJob(QPointer<BridgeClient> source, QString sourceID, QJsonObject reply);
    QCoro::Task<void> importOnDestination(QPointer<BridgeClient> source, QPointer<BridgeClient> destination,
                                          QString sourceID);
    QCoro::Task<void> followDestinationJob(QPointer<BridgeClient> destination, QString requestID, QJsonObject reply);
    // After an ended job: its message, the destination's projects reloaded.
    QCoro::Task<void> finishJob(QPointer<BridgeClient> destination);
    void fail(const QString &message);
    void touch() { Q_EMIT changed(); }

    QPointer<BridgeFleet> m_fleet;
    Clock &m_clock;
    HostedProject m_source;
    QString m_destination;
    QHash<QString, QString> m_categoryPaths;
    QString m_group;
    QString m_name;
    QString m_target;
    QJsonObject m_sourcePlan;
    QJsonObject m_destinationPlan;
    QJsonObject m_job;
    bool m_working = false;
    QString m_message;
    bool m_reviewed = false;
};
