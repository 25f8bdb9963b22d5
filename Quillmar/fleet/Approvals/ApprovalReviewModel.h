#pragma once

#include "Fleet/BridgeFleet.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

// The pending requests of every connected machine, questions first, one row per request identity.
// A change of the pending lists inserts and removes only the rows it touches, so that the card of a
// request lives as long as the request does.
class ApprovalReviewModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int questionCount READ questionCount NOTIFY questionCountChanged)

public:
    enum Role
    {
        IdentityRole = Qt::UserRole + 1,
        ProfileRole,
        // The request's JSON object.
        RequestRole,
        // The title of the chat it belongs to on its machine; empty when that machine lists no such chat.
        ChatTitleRole,
    };

    explicit ApprovalReviewModel(BridgeFleet &fleet, QObject *parent = nullptr);

    // Whether a comes before b: a is a question and b is not.
    static bool questionsFirst(const HostedRequest &a, const HostedRequest &b);
    // Stable: within questions and within the others, the fleet's order stays.
    static QList<HostedRequest> sortedRequests(QList<HostedRequest> requests);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<HostedRequest> &requests() const { return m_rows; }
    const HostedRequest &requestAt(int row) const { return m_rows.at(row); }
    QString chatTitle(const HostedRequest &hosted) const;
    BridgeFleet &fleet() const { return m_fleet; }

    int questionCount() const { return m_questionCount; }
    // "Answer Codex" while a question waits, else "Permission needed".
    QString windowTitle() const;
    QString header() const;
    QString headerSymbol() const;
    QString lead() const;

    // Takes the fleet's pending requests now (the fleet relays its changes once per loop turn).
    void refresh();

Q_SIGNALS:
    void questionCountChanged();
    // A change left no request; the window closes itself. Never sent for a list that was empty at first.
    void allAnswered();

private:
    void refreshChatTitles();

    BridgeFleet &m_fleet;
    QList<HostedRequest> m_rows;
    int m_questionCount = 0;
};
