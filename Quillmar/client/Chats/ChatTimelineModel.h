#pragma once

#include "Chats/Entry.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

class ChatsState;

// The selected chat's timeline as a list of rows, one per entry, oldest first. It follows the client's
// row signals: a streamed delta changes one row, a new item inserts one, an older page inserts at the
// top; the model is reset only when another chat is selected.
class ChatTimelineModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        RoleRole,
        TextRole,
        PhotosRole,
        FilesRole,
    };
    Q_ENUM(Role)

    explicit ChatTimelineModel(ChatsState &chats, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The chat whose rows these are; empty when none is selected.
    const QString &chat() const { return m_chat; }
    // The entry shown at a row, read without going through a QVariant.
    const Entry &rowAt(qsizetype row) const;

private:
    void removeShownRows(qsizetype first, qsizetype count);
    void insertShownRows(qsizetype first, qsizetype count);
    void changeShownRows(qsizetype first, qsizetype count);
    void replaceRows();
    // Copies the rows read through from the client before the rows move under them.
    void settleFollowedRows();

    QPointer<ChatsState> m_chats;
    QString m_chat;
    // The rows as this model last announced them.
    QList<Entry> m_rows;
    // Rows changed in place since they were copied: read from the client's rows, which sit at the same
    // positions until the next insertion or removal. A streamed row is then never copied per delta,
    // which would make every next delta copy its whole text.
    QSet<qsizetype> m_followed;
};
