#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class ApprovalReviewModel;
class BridgeFleet;
class NotificationRequests;
class QLabel;
class QPushButton;
class QVBoxLayout;
class RequestView;

// The "requests" window's page: every connected machine's pending requests, questions first, each as a
// card under its machine and chat; it closes itself when a change leaves none.
class ApprovalReviewView : public QWidget
{
    Q_OBJECT

public:
    ApprovalReviewView(BridgeFleet &fleet, NotificationRequests *requests, std::function<void()> dismiss,
                       QWidget *parent = nullptr);

    ApprovalReviewModel &model() const { return *m_model; }
    // The cards in the order shown.
    QList<RequestView *> cards() const;
    QPushButton *reviewLaterButton() const { return m_reviewLater; }
    QLabel *emptyText() const { return m_empty; }

    QSize sizeHint() const override { return {660, 640}; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeRow(int row);
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void refreshHeader();
    void refreshChatTitles();

    BridgeFleet &m_fleet;
    QPointer<NotificationRequests> m_requests;
    std::function<void()> m_dismiss;
    ApprovalReviewModel *m_model;
    QPushButton *m_reviewLater;
    QLabel *m_headerIcon;
    QLabel *m_header;
    QLabel *m_lead;
    QVBoxLayout *m_rows;
    QList<QWidget *> m_rowWidgets;
    QLabel *m_empty;
};
