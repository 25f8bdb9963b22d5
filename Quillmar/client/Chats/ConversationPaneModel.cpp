#include "Chats/ConversationPaneModel.h"

#include "Chats/ChatTimelineModel.h"
#include "Chats/ConversationModel.h"

ConversationPaneModel::ConversationPaneModel(bool activity, ChatTimelineModel *timeline, QObject *parent)
    : QSortFilterProxyModel(parent), m_timeline(timeline), m_activity(activity)
{
    setSourceModel(timeline);
}

Qt::ItemFlags ConversationPaneModel::flags(const QModelIndex &index) const
{
    const auto flags = QSortFilterProxyModel::flags(index);
    return index.isValid() ? flags | Qt::ItemIsEditable : flags;
}

bool ConversationPaneModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Read straight from the rows: a chat opens with thousands of them, each filtered twice.
    Q_ASSERT(!sourceParent.isValid());
    return ConversationModel::isActivityRole(m_timeline->rowAt(sourceRow).role) == m_activity;
}
