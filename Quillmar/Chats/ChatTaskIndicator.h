#pragma once

#include <QString>
#include <QWidget>

class Remote;

// What a chat is doing, beside its title: a running turn, an unread finished turn, its queued requests.
class ChatTaskIndicator : public QWidget
{
    Q_OBJECT

public:
    ChatTaskIndicator(Remote &remote, const QString &thread, QWidget *parent = nullptr);
};
