#pragma once

#include "App/WindowID.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class RegistrationRelay;

// The requester's view of this computer's iPhone registration: the request, its installation page once
// approved, a refresh, the relay's message and, on the publisher's computer, the way to the requests.
class RegistrationStatusView : public QWidget
{
    Q_OBJECT

public:
    RegistrationStatusView(RegistrationRelay &relay, OpenWindow openWindow, QWidget *parent = nullptr);

    // "pending" reads "Pending": each word's first letter upper case, the rest lower case.
    static QString shownStatus(const QString &status);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void update();
    void copyLink();

    QPointer<RegistrationRelay> m_relay;
    OpenWindow m_openWindow;
    QLabel *m_notSetUp;
    QLabel *m_prompt;
    QLabel *m_headline;
    QLabel *m_recordMessage;
    QWidget *m_page;
    QLabel *m_link;
    QPushButton *m_copy;
    QLabel *m_copied;
    QPushButton *m_refresh;
    QLabel *m_message;
    QPushButton *m_review;
    QString m_shownLink;
};
