#include "Chats/ConversationView.h"

ConversationView::ConversationView(Remote &, const QString &, QWidget *parent) : QWidget(parent) {}
