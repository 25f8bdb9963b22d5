#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

// The single controller of this computer's bridge process.
class LocalBridgeController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    static LocalBridgeController &shared();

    bool running() const { return m_running; }
    const QString &message() const { return m_message; }

    // Performs "start", "stop" or "restart" on this computer's bridge. Throws QuillmarError with the
    // user's sentence on failure.
    QCoro::Task<void> perform(QString action, bool force, bool userInitiated);

Q_SIGNALS:
    void runningChanged();
    void messageChanged();

private:
    LocalBridgeController();

    bool m_running = false;
    QString m_message;
};

// The bridge host folder ("<data folder>/Quillmar/Host" unless a developer folder takes precedence).
QString bridgeHome();
// The bridge's state folder for this computer, or empty when the host has no owner file.
QString runtimeStateFolder();
