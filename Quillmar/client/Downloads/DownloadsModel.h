#pragma once

#include "BridgeClient/Project.h"
#include "Core/Async.h"
#include "Downloads/ProjectGroups.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class ArtifactListModel;
class Clock;
class BridgeClient;

// The state and rules of one machine's Downloads screen: the chosen project and its build catalogue, the
// download that runs (at most one), and what the user did with the fetched file.
class DownloadsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString projectID READ projectID WRITE setProjectID NOTIFY projectIDChanged)
    Q_PROPERTY(QString projectVersion READ projectVersion NOTIFY projectVersionChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString downloaded READ downloaded NOTIFY downloadedChanged)
    Q_PROPERTY(bool showingSaveLocation READ showingSaveLocation WRITE setShowingSaveLocation NOTIFY
                   showingSaveLocationChanged)
    Q_PROPERTY(QString savedLocation READ savedLocation NOTIFY savedLocationChanged)

public:
    static constexpr QLatin1StringView defaultProjectName{"Quillmar"};

    // The client is the shown machine's; the clock paces the status polls.
    explicit DownloadsModel(BridgeClient *remote, Clock *clock = nullptr, QObject *parent = nullptr);
    // A download still running ends at its next step.
    ~DownloadsModel() override;

    BridgeClient *remote() const;
    const QString &projectID() const { return m_projectID; }
    void setProjectID(const QString &projectID);
    ArtifactListModel *artifacts() const { return m_artifacts; }
    const QString &projectVersion() const { return m_projectVersion; }
    const QString &message() const { return m_message; }
    bool working() const { return m_working; }
    // The fetched file; empty while there is none.
    const QString &downloaded() const { return m_downloaded; }
    bool showingSaveLocation() const { return m_showingSaveLocation; }
    void setShowingSaveLocation(bool showing);
    // Where the last save put the file; empty before one.
    const QString &savedLocation() const { return m_savedLocation; }

    // The client's projects, the chosen one among them, and the picker's groups.
    QList<Project> projects() const;
    std::optional<Project> selectedProject() const;
    QList<ProjectGroup> projectGroups() const;

    bool connected() const;
    // The source button: a chosen project, no download running, a connected bridge.
    bool canDownloadSource() const;
    // A build's "Download" button and the refresh button.
    bool canDownload() const;
    // The "Transfer" section: while working, with a message or with a fetched file.
    bool transferShown() const;
    // The file to show in the file manager: the saved copy, else the fetched file.
    QString revealTarget() const;

    // When the screen is shown: the default project when none is chosen, then its catalogue.
    void appear();
    // Loads the chosen project's catalogue; a reply for a project or address left meanwhile is dropped.
    QCoro::Task<void> loadCatalog();
    // Starts a task of its own that loads the catalogue.
    void refresh();
    // Starts the download of the build, or without one of the project's source; nothing while one runs.
    void startDownload(const std::optional<QString> &artifact = std::nullopt);
    // The save presenter's outcome.
    void saveSucceeded(const QString &location);
    void saveFailed(const QString &description);
    // The fetched file went to the clipboard as a file.
    void fileCopied();

Q_SIGNALS:
    void projectIDChanged();
    void projectVersionChanged();
    void messageChanged();
    void workingChanged();
    void downloadedChanged();
    void showingSaveLocationChanged();
    void savedLocationChanged();
    // The catalogue was replaced (the installer sections follow it).
    void artifactsChanged();
    void projectsChanged();
    void connectedChanged();

private:
    static QCoro::Task<void> load(QPointer<DownloadsModel> self);
    static QCoro::Task<void> download(QPointer<DownloadsModel> self, std::optional<QString> artifact);
    void setProjectVersion(const QString &version);
    void setMessage(const QString &message);
    void setWorking(bool working);
    void setDownloaded(const QString &file);
    void setSavedLocation(const QString &location);

    QPointer<BridgeClient> m_remote;
    Clock *m_clock;
    ArtifactListModel *m_artifacts;
    QString m_projectID;
    QString m_projectVersion;
    QString m_message;
    bool m_working = false;
    QString m_downloaded;
    bool m_showingSaveLocation = false;
    QString m_savedLocation;
    // Cancelled with the screen, so that its download stops at the next step.
    CancellationToken m_lifetime;
};
