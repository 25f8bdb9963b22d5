#pragma once

#include <QString>
#include <QWidget>

class Remote;

// The conversation screen of one chat: its timeline panes, the composer and the controls of the chat.
class ConversationView : public QWidget
{
    Q_OBJECT

public:
    ConversationView(Remote &remote, const QString &chatID, QWidget *parent = nullptr);
};
