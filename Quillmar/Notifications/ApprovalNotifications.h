#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

class BridgeLink;

// The single notification controller: posts the one-off notices that bridge events raise.
class ApprovalNotifications : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowed READ allowed NOTIFY allowedChanged)

public:
    struct Notice
    {
        QString identifier;
        QString title;
        QString body;
        QJsonObject userInfo;
    };

    static ApprovalNotifications &shared();

    // Takes the report notices of the client's events and snapshots.
    void observe(BridgeLink &link);

    // Whether notifications may be posted; false until the desktop's notification service says so.
    bool allowed() const { return m_allowed; }
    void setAllowed(bool allowed);

    // One "App report received" notice per profile and report id, ever.
    void noticeReport(const QJsonObject &report, const QString &machineName, const QString &profileID);
    // One notice per automatic close of the idle desktop application.
    void noticeAutomaticClose(const QString &eventID, const QString &text);

    // Forgets what was seen (tests start each case afresh).
    void reset();

Q_SIGNALS:
    void allowedChanged();
    // A notice handed to the desktop's notification service.
    void delivered(const ApprovalNotifications::Notice &notice);

private:
    ApprovalNotifications() = default;

    bool m_allowed = false;
    QSet<QString> m_seen;
};
