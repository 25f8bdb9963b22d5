#pragma once

#include "Usage/UsageLimit.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

// The row of one usage window ("primary" or "secondary") of a limit, as the Usage screen draws it.
struct UsageLimitRow
{
    QString durationText;    // "5-hour window", "7-day window", "90-minute window"
    QString percentText;     // "<whole percent>% used"
    double barValue = 0;     // used percent held to 0...100
    bool emphasised = false; // drawn amber rather than blue
    QString resetText;       // "Resets <date and time>", empty when the bridge gave no reset

    bool operator==(const UsageLimitRow &) const = default;
};

struct UsageLimitCard
{
    QString title;
    QList<UsageLimitRow> rows;

    bool operator==(const UsageLimitCard &) const = default;
};

// What the Usage screen shows of one machine's client: a row (card) per limit, its token-activity
// text and whether it is connected. The screen keeps nothing else; the client's values are fed in,
// and new limits change only the cards whose limit changed.
class UsageViewModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QList<UsageLimit> limits READ limits WRITE setLimits NOTIFY limitsChanged)
    Q_PROPERTY(QString usage READ usage WRITE setUsage NOTIFY usageChanged)
    Q_PROPERTY(bool connected READ connected WRITE setConnected NOTIFY connectedChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    const QList<UsageLimit> &limits() const { return m_limits; }
    void setLimits(const QList<UsageLimit> &limits);
    const QString &usage() const { return m_usage; }
    void setUsage(const QString &usage);
    bool connected() const { return m_connected; }
    void setConnected(bool connected);
    // Why the last refresh failed, as the bridge said it; the last figures stay meanwhile.
    const QString &error() const { return m_error; }
    void setError(const QString &error);

    // One card per limit, in list order: the model's rows.
    const QList<UsageLimitCard> &cards() const { return m_cards; }
    bool canRefresh() const { return m_connected; }

    int rowCount(const QModelIndex &parent = {}) const override;
    // The card's title as its display text.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // "limitName" when it is non-empty text, else "limitId" when it is text, else empty.
    static QString cardTitle(const UsageLimit &limit);
    static UsageLimitRow limitRow(const UsageWindow &window);
    static UsageLimitCard card(const UsageLimit &limit);
    // The window's length in the largest whole unit: "7-day window", "5-hour window", "90-minute window";
    // "Usage window" when the bridge gave none.
    static QString durationText(qint64 minutes);

Q_SIGNALS:
    void limitsChanged();
    void usageChanged();
    void connectedChanged();
    void errorChanged();

private:
    void insertCard(int row, const UsageLimit &limit);
    void removeCard(int row);

    QList<UsageLimit> m_limits;
    QList<UsageLimitCard> m_cards;
    QString m_usage;
    bool m_connected = false;
    QString m_error;
};
