#pragma once

#include <QObject>
#include <QString>

// A profile id that a screen hosting a per-machine surface asks it to show; empty for none. The
// surface selects it when it is shown and whenever it changes.
class PreferredProfile : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString profileID READ profileID WRITE setProfileID NOTIFY profileIDChanged)

public:
    explicit PreferredProfile(QObject *parent = nullptr) : QObject(parent) {}

    const QString &profileID() const { return m_profileID; }
    void setProfileID(const QString &profileID)
    {
        if (m_profileID == profileID)
            return;
        m_profileID = profileID;
        Q_EMIT profileIDChanged();
    }

Q_SIGNALS:
    void profileIDChanged();

private:
    QString m_profileID;
};
