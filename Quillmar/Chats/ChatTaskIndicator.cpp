#include "Chats/ChatTaskIndicator.h"

ChatTaskIndicator::ChatTaskIndicator(Remote &, const QString &, QWidget *parent) : QWidget(parent) {}
