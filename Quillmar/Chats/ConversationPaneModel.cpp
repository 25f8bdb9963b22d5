#include "Chats/ConversationPaneModel.h"

#include "Chats/ChatTimelineModel.h"
#include "Chats/ConversationModel.h"

ConversationPaneModel::ConversationPaneModel(bool activity, QAbstractItemModel *timeline, QObject *parent)
    : QSortFilterProxyModel(parent), m_activity(activity)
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
    const auto role = sourceModel()->index(sourceRow, 0, sourceParent).data(ChatTimelineModel::RoleRole).toString();
    return ConversationModel::isActivityRole(role) == m_activity;
}
