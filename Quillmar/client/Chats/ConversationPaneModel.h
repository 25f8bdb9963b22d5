#pragma once

#include <QSortFilterProxyModel>

class ChatTimelineModel;

// The rows of one pane of the conversation screen over the selected chat's timeline: the conversation
// (messages) or the command activity (commands, file changes, tools, notes). Rows are marked editable
// only so that a view can open a read-only editor on a row to select and copy its text.
class ConversationPaneModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    ConversationPaneModel(bool activity, ChatTimelineModel *timeline, QObject *parent = nullptr);

    bool isActivity() const { return m_activity; }
    Qt::ItemFlags flags(const QModelIndex &index) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    ChatTimelineModel *m_timeline;
    bool m_activity;
};
