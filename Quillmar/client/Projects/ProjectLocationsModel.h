#pragma once

#include "Core/Async.h"
#include "Core/RowListModel.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

class BridgeClient;

// One entry of a bridge's project folder list, read key by key.
struct FolderEntry
{
    QString id;
    QString name;
    QString path;
    bool custom = false;
    QString defaultPath;

    static FolderEntry fromJson(const QJsonObject &object);
    bool operator==(const FolderEntry &) const = default;
};

// The project folders of one bridge's computer and the user's unsaved edits of them. A load or a save
// replaces the rows in place; a save drops only the saved row's edit, so other rows keep what was typed.
class ProjectLocationsModel : public RowListModel<FolderEntry>
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum Role
    {
        NameRole = Qt::UserRole + 1,
        TextRole,
        StatusRole,
        DefaultRole,
        IdRole,
    };

    static const QString loadFailurePrefix;
    static const QString savedMessage;

    explicit ProjectLocationsModel(BridgeClient *remote, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QList<FolderEntry> &rows() const { return m_rows; }
    const QHash<QString, QString> &edits() const { return m_edits; }
    const QString &message() const { return m_message; }
    bool busy() const { return m_busy; }
    // The saves need a connected client and no running load or save.
    bool canSave() const;

    // The field's text: the unsaved edit, else the entry's path.
    QString text(int row) const;
    void edit(int row, const QString &text);

    QCoro::Task<void> load(CancellationToken cancel = {});
    // Saves the row's text, or with `useDefault` drops the saved location. Ignored while busy.
    QCoro::Task<void> save(int row, bool useDefault);

Q_SIGNALS:
    void messageChanged();
    void busyChanged();
    void canSaveChanged();

private:
    void setRows(QList<FolderEntry> rows);
    void setMessage(const QString &message);
    void setBusy(bool busy);

    QPointer<BridgeClient> m_remote;
    QHash<QString, QString> m_edits;
    QString m_message;
    bool m_busy = false;
};
