#include "Notifications/ApprovalNotifications.h"

#include "BridgeClient/BridgeLink.h"
#include "BridgeClient/RemoteJson.h"
#include "Core/Json.h"
#include "Platform/UserDefaults.h"

ApprovalNotifications &ApprovalNotifications::shared()
{
    static ApprovalNotifications *instance = new ApprovalNotifications;
    return *instance;
}

void ApprovalNotifications::setAllowed(bool allowed)
{
    if (m_allowed == allowed)
        return;
    m_allowed = allowed;
    Q_EMIT allowedChanged();
}

void ApprovalNotifications::reset()
{
    m_seen.clear();
    setAllowed(false);
}

void ApprovalNotifications::noticeReport(const QJsonObject &report, const QString &machineName,
                                         const QString &profileID)
{
    const auto reportID = jsonString(report, u"id").value_or(QString());
    if (reportID.isEmpty())
        return;
    const auto key = QStringLiteral("report-notice:") + profileID + QLatin1Char(':') + reportID;
    auto &defaults = UserDefaults::standard();
    if (defaults.boolFor(key) || !m_allowed)
        return;
    Notice notice;
    notice.identifier = key;
    notice.title = QStringLiteral("App report received \u00B7 ") + machineName;
    notice.body = jsonString(report, u"app").value_or(QString()) + QStringLiteral(" \u00B7 ") +
                  jsonString(report, u"kind").value_or(QString()) +
                  QStringLiteral(". Open the Reports mailbox to review.");
    notice.userInfo = {{QStringLiteral("quillmarReport"), true}, {QStringLiteral("profile"), profileID}};
    Q_EMIT delivered(notice);
    defaults.setBool(key, true);
}

void ApprovalNotifications::noticeAutomaticClose(const QString &eventID, const QString &text)
{
    const auto key = QStringLiteral("automatic-close:") + eventID;
    if (!m_allowed || m_seen.contains(key))
        return;
    m_seen.insert(key);
    Q_EMIT delivered(Notice{key, QStringLiteral("Closing idle ChatGPT/Codex"), text, {}});
}

void ApprovalNotifications::observe(BridgeLink &link)
{
    link.onEvent(QStringLiteral("bridge/report/received"), EventStage::React, [this, &link](const BridgeEvent &event) {
        noticeReport(event.params, link.machineName(), link.profileID());
    });
    link.onSnapshot([this, &link](const QJsonObject &reply) {
        for (const auto &notice : objectArray(reply.value(u"appReportNotices")).value_or(QList<QJsonObject>()))
            noticeReport(notice, link.machineName(), link.profileID());
    });
}
