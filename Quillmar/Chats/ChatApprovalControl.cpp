#include "Chats/ChatApprovalControl.h"

ChatApprovalControl::ChatApprovalControl(Remote &, const QString &, QWidget *parent) : QWidget(parent) {}
