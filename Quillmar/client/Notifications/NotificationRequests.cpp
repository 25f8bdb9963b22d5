#include "Notifications/NotificationRequests.h"

#include "Core/Observable.h"

void NotificationRequests::setReviewRequested(bool requested)
{
    assignProperty(this, m_reviewRequested, requested, &NotificationRequests::reviewRequestedChanged);
}

void NotificationRequests::setReportsRequested(bool requested)
{
    assignProperty(this, m_reportsRequested, requested, &NotificationRequests::reportsRequestedChanged);
}

void NotificationRequests::setReportProfile(const QString &profileID)
{
    assignProperty(this, m_reportProfile, profileID, &NotificationRequests::reportProfileChanged);
}
