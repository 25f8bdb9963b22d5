#pragma once

#include "Core/Async.h"
#include "Core/RowListModel.h"
#include "Downloads/BuildArtifact.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class Clock;
class BridgeClient;

// Rows of JSON objects told apart by their "id": a reply changes only the rows that differ.
class JsonRowsModel : public RowListModel<QJsonObject>
{
    Q_OBJECT

public:
    enum Role
    {
        ObjectRole = Qt::UserRole + 1,
        IdRole,
    };

    using RowListModel::RowListModel;

    QVariant data(const QModelIndex &index, int role) const override;
    // A second object with an id already listed is left out.
    void setObjects(QList<QJsonObject> objects);
    // Every row changed (a rule that reads the time was passed).
    void touchAll();
};

// One project's iOS builds installed on a device paired with a bridge's computer: the bridge does the install
// and reports jobs; this holds the chosen build and device, sends the request and follows the jobs.
class OtherIOSInstallerModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedBuild READ selectedBuild WRITE setSelectedBuild NOTIFY selectedBuildChanged)
    Q_PROPERTY(QString selectedDevice READ selectedDevice WRITE setSelectedDevice NOTIFY selectedDeviceChanged)
    Q_PROPERTY(bool allowReplace READ allowReplace WRITE setAllowReplace NOTIFY allowReplaceChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)

public:
    static constexpr qint64 installsBuild = 43;
    static constexpr QLatin1StringView requestKeyPrefix{"project-ios-install-"};
    static constexpr QLatin1StringView companionBundle{"com.brennock.Quillmar"};
    static constexpr std::chrono::seconds pollInterval{3};

    explicit OtherIOSInstallerModel(BridgeClient *remote, Clock *clock = nullptr, QObject *parent = nullptr);
    ~OtherIOSInstallerModel() override;

    BridgeClient *remote() const;
    const QString &projectID() const { return m_projectID; }
    void setProjectID(const QString &projectID);
    const QList<BuildArtifact> &artifacts() const { return m_artifacts; }
    void setArtifacts(const QList<BuildArtifact> &artifacts);
    const QList<QJsonObject> &devices() const { return m_devices; }
    JsonRowsModel *jobs() const { return m_jobs; }
    const QString &selectedBuild() const { return m_selectedBuild; }
    void setSelectedBuild(const QString &id);
    const QString &selectedDevice() const { return m_selectedDevice; }
    void setSelectedDevice(const QString &id);
    bool allowReplace() const { return m_allowReplace; }
    void setAllowReplace(bool allow);
    const QString &message() const { return m_message; }
    bool loading() const { return m_loading; }
    bool submitting() const { return m_submitting; }
    const QString &requestID() const { return m_requestID; }

    bool connected() const;
    bool isSupported() const;
    QList<BuildArtifact> installableArtifacts() const;
    std::optional<BuildArtifact> selectedArtifact() const;
    bool selectedDeviceBusy() const;
    bool canInstall() const;
    bool canRefresh() const;
    // "Installs using devices paired with …" with the bridge's computer named.
    QString introduction() const;
    static QString artifactLabel(const BuildArtifact &artifact);
    static QString deviceLabel(const QJsonObject &device);
    static QString jobTitle(const QJsonObject &job);
    static bool isActive(const QString &status);

    QCoro::Task<void> refresh();
    QCoro::Task<void> loadJobs();
    QCoro::Task<void> submitInstall();
    // The section came on screen: the stored request id, a refresh, then the jobs every 3 s.
    void startPolling();
    void stopPolling();
    bool polling() const { return m_poll.isValid() && !m_poll.isFinished(); }

Q_SIGNALS:
    void selectedBuildChanged();
    void selectedDeviceChanged();
    void allowReplaceChanged();
    void messageChanged();
    void loadingChanged();
    void submittingChanged();
    void devicesChanged();
    void artifactsChanged();
    void projectIDChanged();
    void stateChanged();

private:
    static QCoro::Task<void> runRefresh(QPointer<OtherIOSInstallerModel> self);
    static QCoro::Task<void> runLoadJobs(QPointer<OtherIOSInstallerModel> self);
    static QCoro::Task<void> runSubmit(QPointer<OtherIOSInstallerModel> self);
    static QCoro::Task<void> runPoll(QPointer<OtherIOSInstallerModel> self, CancellationToken cancel);
    QString requestKey() const;
    void setMessage(const QString &message);
    void setLoading(bool loading);
    void setSubmitting(bool submitting);

    QPointer<BridgeClient> m_remote;
    Clock *m_clock;
    QString m_projectID;
    QList<BuildArtifact> m_artifacts;
    QList<QJsonObject> m_devices;
    JsonRowsModel *m_jobs;
    QString m_selectedBuild;
    QString m_selectedDevice;
    bool m_allowReplace = false;
    QString m_message;
    bool m_loading = false;
    bool m_submitting = false;
    QString m_requestID;
    TaskHandle m_poll;
};
