#pragma once

#include "Queue/QueueState.h"

#include <QAbstractItemModel>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BridgeFleet;
class BridgeClient;

// The queued request of one machine whose editor is open.
struct QueueEditTarget
{
    QString host;
    QString requestID;

    QString id() const { return host + QLatin1Char(':') + requestID; }
    bool operator==(const QueueEditTarget &) const = default;
};

// The Queue tab's list: one top-level row per paired machine, in profile order, whose children are
// the machine's queued requests in queue order, then the project requests its bridge forwards. Rows
// follow the clients' changes one by one (a sync that changes one request changes one row). It also
// runs the tab's actions and holds what the tab shows of them: the editor to open, a refusal to tell.
class QueueModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum class Kind
    {
        Machine,
        Queued,
        Forwarded,
    };
    Q_ENUM(Kind)

    enum Role
    {
        KindRole = Qt::UserRole + 1,
        // The machine's profile id, on every row.
        HostRole,
        // A queued request's id; a forwarded request's row identity (requestRowID).
        RequestIDRole,
        // A machine row: QueueSectionHeader; a queued request: QueuedRequestRow; a forwarded one:
        // ForwardedRequestRow.
        RowRole,
        // A machine row: whether it has neither queued nor forwarded requests.
        EmptyRole,
    };

    explicit QueueModel(BridgeFleet &fleet, QObject *parent = nullptr);
    ~QueueModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    QModelIndex machineIndex(const QString &host) const;
    QModelIndex requestIndex(const QString &host, const QString &requestID) const;

    // ---- The tab's actions ----
    void syncNow(const QString &host);
    // Pauses the request for editing; the editor opens once the bridge agreed, or the refusal is told.
    void startEditing(const QString &host, const QString &requestID);
    void retry(const QString &host, const QString &requestID);
    // A refusal, this device's or the bridge's, is told here as well as on the client's error line.
    void remove(const QString &host, const QString &requestID);
    // Asks the bridge to try forwarding again; what it does shows with the next event poll.
    void retryForwarding(const QString &host, const QString &rowID);

    const std::optional<QueueEditTarget> &editing() const { return m_editing; }
    void closeEditor();
    // The last refused action's sentence; empty when there is nothing to tell.
    const QString &refusal() const { return m_refusal; }
    void dismissRefusal();

Q_SIGNALS:
    void editingChanged();
    void refusalChanged();

private:
    struct Section;

    Section *sectionOf(const QString &host) const;
    int rowOf(const Section *section) const;
    QModelIndex indexOf(const Section *section) const;
    BridgeClient *clientOf(const QString &host) const;
    void followProfiles();
    std::unique_ptr<Section> makeSection(const QString &host);
    void applyOutboxChanges(Section *section, const QList<OutboxChange> &changes);
    void followForwarded(Section *section);
    void replaceRows(Section *section, bool forwarded);
    void sectionChanged(Section *section, const QList<int> &roles = {});
    void requestRowsChanged(Section *section, bool forwarded);
    void emptinessMayHaveChanged(Section *section, bool wasEmpty);
    // Runs one of the tab's actions on the machine's client; a refusal is told in the tab.
    void runAction(const QString &host, std::function<QCoro::Task<void>(BridgeClient &client)> action,
                   std::function<void()> succeeded = {});
    void setEditing(std::optional<QueueEditTarget> target);
    void setRefusal(const QString &message);

    BridgeFleet &m_fleet;
    std::vector<std::unique_ptr<Section>> m_sections;
    std::optional<QueueEditTarget> m_editing;
    QString m_refusal;
};

Q_DECLARE_METATYPE(QueueEditTarget)
