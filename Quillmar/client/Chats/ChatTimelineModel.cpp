#include "Chats/ChatTimelineModel.h"

#include "Chats/ChatsState.h"

ChatTimelineModel::ChatTimelineModel(ChatsState &chats, QObject *parent) : QAbstractListModel(parent), m_chats(&chats)
{
    if (chats.selected())
        m_chat = chats.selected()->id;
    m_rows = chats.entries();
    connect(&chats, &ChatsState::entryRowsRemoved, this, &ChatTimelineModel::removeShownRows);
    connect(&chats, &ChatsState::entryRowsInserted, this, &ChatTimelineModel::insertShownRows);
    connect(&chats, &ChatsState::entryRowsChanged, this, &ChatTimelineModel::changeShownRows);
    connect(&chats, &ChatsState::entriesReplaced, this, &ChatTimelineModel::replaceRows);
}

int ChatTimelineModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

const Entry &ChatTimelineModel::rowAt(qsizetype row) const
{
    if (m_followed.contains(row) && m_chats) {
        const auto &shown = m_chats->entries();
        if (row < shown.size() && shown.at(row).id == m_rows.at(row).id)
            return shown.at(row);
    }
    return m_rows.at(row);
}

QVariant ChatTimelineModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &entry = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return entry.text;
    case IdRole:
        return entry.id;
    case RoleRole:
        return entry.role;
    case PhotosRole:
        return entry.photos;
    case FilesRole:
        return entry.files;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatTimelineModel::roleNames() const
{
    return {{IdRole, "id"}, {RoleRole, "role"}, {TextRole, "text"}, {PhotosRole, "photos"}, {FilesRole, "files"}};
}

void ChatTimelineModel::settleFollowedRows()
{
    // The client's rows have moved already; a followed row is found again by its id.
    for (const auto row : std::as_const(m_followed)) {
        if (const auto *entry = m_chats ? m_chats->shownEntry(m_rows.at(row).id) : nullptr)
            m_rows[row] = *entry;
    }
    m_followed.clear();
}

void ChatTimelineModel::removeShownRows(qsizetype first, qsizetype count)
{
    if (count <= 0 || first < 0 || first + count > m_rows.size())
        return replaceRows();
    settleFollowedRows();
    beginRemoveRows({}, int(first), int(first + count - 1));
    m_rows.remove(first, count);
    endRemoveRows();
}

void ChatTimelineModel::insertShownRows(qsizetype first, qsizetype count)
{
    const auto &shown = m_chats->entries();
    if (count <= 0 || first < 0 || first > m_rows.size() || first + count > shown.size())
        return replaceRows();
    settleFollowedRows();
    beginInsertRows({}, int(first), int(first + count - 1));
    if (m_rows.isEmpty() && count == shown.size()) {
        // A chat opened with all its rows at once shares the client's rows instead of copying each.
        m_rows = shown;
    } else if (first == m_rows.size()) {
        m_rows.append(shown.sliced(first, count));
    } else {
        QList<Entry> rows;
        rows.reserve(m_rows.size() + count);
        rows.append(m_rows.sliced(0, first));
        rows.append(shown.sliced(first, count));
        rows.append(m_rows.sliced(first));
        m_rows = std::move(rows);
    }
    endInsertRows();
}

void ChatTimelineModel::changeShownRows(qsizetype first, qsizetype count)
{
    const auto &shown = m_chats->entries();
    if (count <= 0 || first < 0 || first + count > m_rows.size() || first + count > shown.size())
        return replaceRows();
    for (qsizetype row = first; row < first + count; ++row) {
        // A row whose id changed is no longer the same row: it is copied, not followed.
        if (shown.at(row).id == m_rows.at(row).id)
            m_followed.insert(row);
        else
            m_rows[row] = shown.at(row);
    }
    Q_EMIT dataChanged(index(int(first)), index(int(first + count - 1)));
}

void ChatTimelineModel::replaceRows()
{
    const auto selected = m_chats && m_chats->selected() ? m_chats->selected()->id : QString();
    const QList<Entry> shown = m_chats ? m_chats->entries() : QList<Entry>();
    if (selected != m_chat) {
        beginResetModel();
        m_chat = selected;
        m_rows = shown;
        m_followed.clear();
        endResetModel();
        return;
    }
    // The same chat's rows changed in ways not recorded: they are compared by id, and move row by row.
    m_followed.clear();
    for (const auto &step : rowSteps(m_rows, shown)) {
        const auto first = int(step.first);
        const auto last = int(step.first + step.count - 1);
        switch (step.kind) {
        case RowStep::Removed:
            beginRemoveRows({}, first, last);
            m_rows.remove(step.first, step.count);
            endRemoveRows();
            break;
        case RowStep::Inserted:
            beginInsertRows({}, first, last);
            for (qsizetype row = step.first; row < step.first + step.count; ++row)
                m_rows.insert(row, shown.at(row));
            endInsertRows();
            break;
        case RowStep::Changed:
            for (qsizetype row = step.first; row < step.first + step.count; ++row)
                m_rows[row] = shown.at(row);
            Q_EMIT dataChanged(index(first), index(last));
            break;
        }
    }
}
