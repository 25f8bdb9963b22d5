#pragma once

#include "Core/Async.h"
#include "Downloads/BuildArtifact.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class BridgeClient;

// Finds the companion app's project on a bridge (the first whose folder ends in "/Quillmar") and loads its
// build catalogue for the link publisher; again whenever the projects or the connection change.
class QuillmarInstallLinks : public QObject
{
    Q_OBJECT

public:
    explicit QuillmarInstallLinks(BridgeClient *remote, QObject *parent = nullptr);
    ~QuillmarInstallLinks() override;

    const QString &projectID() const { return m_projectID; }
    const QList<BuildArtifact> &artifacts() const { return m_artifacts; }
    // The projects' ids joined by ":" and the connected flag: a change starts the load again.
    QString taskKey() const;

    QCoro::Task<void> loadArtifacts();
    // Loads now and whenever the key changes; a change cancels a load in progress.
    void start();
    void stop();

Q_SIGNALS:
    void projectIDChanged();
    void artifactsChanged();

private:
    static QCoro::Task<void> runLoad(QPointer<QuillmarInstallLinks> self, CancellationToken cancel);
    void restart();

    QPointer<BridgeClient> m_remote;
    QString m_projectID;
    QList<BuildArtifact> m_artifacts;
    QString m_key;
    bool m_started = false;
    TaskHandle m_load;
};
