#pragma once

#include <QObject>
#include <QString>

// What the notification controller asks of the main windows: to review the waiting requests, or to
// show the reports mailbox, first on one profile's reports. The window that acts on a request clears it.
class NotificationRequests : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool reviewRequested READ reviewRequested WRITE setReviewRequested NOTIFY reviewRequestedChanged)
    Q_PROPERTY(bool reportsRequested READ reportsRequested WRITE setReportsRequested NOTIFY reportsRequestedChanged)
    Q_PROPERTY(QString reportProfile READ reportProfile WRITE setReportProfile NOTIFY reportProfileChanged)

public:
    using QObject::QObject;

    bool reviewRequested() const { return m_reviewRequested; }
    void setReviewRequested(bool requested);
    bool reportsRequested() const { return m_reportsRequested; }
    void setReportsRequested(bool requested);
    const QString &reportProfile() const { return m_reportProfile; }
    void setReportProfile(const QString &profileID);

Q_SIGNALS:
    void reviewRequestedChanged();
    void reportsRequestedChanged();
    void reportProfileChanged();

private:
    bool m_reviewRequested = false;
    bool m_reportsRequested = false;
    QString m_reportProfile;
};
