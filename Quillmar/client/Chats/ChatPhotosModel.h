#pragma once

#include "Chats/ChatAttachment.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace QCoro {
template <typename T> class Task;
}
class ChatsState;

// The attachments waiting for one chat's next message, one row each in draft order, with the rules of
// adding to them: imports run one item after the other off the main thread, the chat is marked as
// importing meanwhile, and the draft's limits refuse what does not fit.
class ChatPhotosModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        FileNameRole,
        ListKeyRole,
        IsFileRole,
    };

    static constexpr int maximumItems = 6;
    static constexpr int maximumPhotos = 4;
    static constexpr int maximumFiles = 4;
    static constexpr qint64 maximumTotal = 20971520;

    ChatPhotosModel(ChatsState &chats, const QString &thread, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QString &thread() const { return m_thread; }
    QList<ChatAttachment> draft() const;
    int photoCount() const;
    int fileCount() const;
    bool loading() const { return m_loading; }
    // The last failure or notice; empty when none.
    const QString &error() const { return m_error; }
    bool isImporting() const;
    bool photosEnabled() const;
    bool filesEnabled() const;
    // How many photos the picker may still take (at least one: the draft's check refuses the rest).
    int photoPickLimit() const;
    // How many of the chosen files are imported.
    int fileLimit() const;

    // Imports the chosen files in order, the first fileLimit() of them.
    QCoro::Task<void> importFiles(QList<QUrl> files);
    // Imports the chosen images as photos, in order.
    QCoro::Task<void> importPhotos(QStringList paths);
    // A chooser that failed for another reason than the user's cancelling.
    void reportFailure(const QString &message);
    // Appends one imported attachment to the draft unless a limit refuses it.
    void addAttachment(const ChatAttachment &attachment);
    void removeAttachment(const ChatAttachment &attachment);

Q_SIGNALS:
    // The buttons, progress or message lines changed.
    void changed();

private:
    void setLoading(bool loading);
    void setError(const QString &error);
    // Brings the rows in line with the client's draft: removed ones go, new ones come in.
    void followDraft();

    QPointer<ChatsState> m_chats;
    QString m_thread;
    QList<ChatAttachment> m_rows;
    bool m_loading = false;
    QString m_error;
};
