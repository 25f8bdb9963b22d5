#pragma once

#include "Chats/ChatTaskState.h"

#include <QString>
#include <QWidget>

class QPainter;
class BridgeClient;

// What a chat is doing, beside its title: a running turn, an unread finished turn, its queued requests.
class ChatTaskIndicator : public QWidget
{
    Q_OBJECT

public:
    ChatTaskIndicator(BridgeClient &client, const QString &thread, QWidget *parent = nullptr);

    ChatTaskState::Mark mark() const;
    int queuedCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The badge's drawing, shared with the rows of the chat list. An empty size: nothing to show.
    static QSize badgeSize(ChatTaskState::Mark mark, int count);
    static void paintBadge(QPainter &painter, const QRect &rect, ChatTaskState::Mark mark, int count);
    // The tool tip of the part of a badge drawn in `rect` under `point`; empty where there is none.
    static QString toolTipAt(const QRect &rect, const QPoint &point, ChatTaskState::Mark mark, int count);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    ChatTaskState *m_state;
    QString m_thread;
};
