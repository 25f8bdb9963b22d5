#pragma once

#include <QString>
#include <QWidget>

class Remote;

// The chat's switch for approving its commands and file changes without asking.
class ChatApprovalControl : public QWidget
{
    Q_OBJECT

public:
    ChatApprovalControl(Remote &remote, const QString &thread, QWidget *parent = nullptr);
};
