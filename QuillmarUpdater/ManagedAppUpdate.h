#pragma once

#include "UpdateController.h"

#include <QObject>
#include <QPointer>

// Checks another app of the user for updates, through the updater that its own "Info.json" describes, and
// tells the progress as one line of text. A screen that shows it opens the updater's window on request.
class ManagedAppUpdate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    static const QString notEnabledMessage;
    static constexpr qint64 infoLimit = 65536;

    explicit ManagedAppUpdate(UpdateController::Options options = {}, QObject *parent = nullptr);

    QString message() const { return m_message; }
    bool busy() const { return m_busy; }
    UpdateController *updater() const { return m_updater; }

    // `appFolder` holds the app and its "Info.json"; its update key must be `expectedKey`.
    void check(const QString &appFolder, const QString &expectedKey);

Q_SIGNALS:
    void messageChanged();
    void busyChanged();

private:
    void setMessage(const QString &message);
    void setBusy(bool busy);

    UpdateController::Options m_options;
    QString m_message;
    bool m_busy = false;
    QPointer<UpdateController> m_updater;
};
