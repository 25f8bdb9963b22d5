#pragma once

#include "Core/Async.h"
#include "Downloads/BuildArtifact.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class BridgeClient;

// Asks one bridge to publish a private installation link for a device build of the companion app.
class InstallLinkPublisher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    static constexpr qint64 linksBuild = 56;

    explicit InstallLinkPublisher(BridgeClient *remote, QObject *parent = nullptr);

    // The companion app's two bundle identifiers.
    static bool isCompanionBundle(const QString &bundleIdentifier);

    BridgeClient *remote() const;
    const QString &projectID() const { return m_projectID; }
    void setProjectID(const QString &projectID);
    const QList<BuildArtifact> &artifacts() const { return m_artifacts; }
    void setArtifacts(const QList<BuildArtifact> &artifacts);
    const QString &selected() const { return m_selected; }
    void setSelected(const QString &id);
    bool working() const { return m_working; }
    const QString &message() const { return m_message; }

    QList<BuildArtifact> eligibleArtifacts() const;
    bool canPublish() const;
    QCoro::Task<void> publish();

Q_SIGNALS:
    void selectedChanged();
    void workingChanged();
    void messageChanged();
    void artifactsChanged();
    void stateChanged();

private:
    static QCoro::Task<void> runPublish(QPointer<InstallLinkPublisher> self);
    void finish(const QString &message);

    QPointer<BridgeClient> m_remote;
    QString m_projectID;
    QList<BuildArtifact> m_artifacts;
    QString m_selected;
    bool m_working = false;
    QString m_message;
};
