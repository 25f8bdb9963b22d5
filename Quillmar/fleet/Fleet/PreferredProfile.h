#pragma once

#include "Core/Observable.h"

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
        assignProperty(this, m_profileID, profileID, &PreferredProfile::profileIDChanged);
    }

Q_SIGNALS:
    void profileIDChanged();

private:
    QString m_profileID;
};
