#pragma once

#include "Kit/InfoSheet.h"

#include <QPointer>

class Card;
class MessageLine;
class QLabel;
class BridgeClient;
class QToolButton;
class QVBoxLayout;
class UsageViewModel;
struct UsageLimitCard;
struct UsageLimitRow;

// The Usage screen of one machine: a card per usage limit of the machine's Codex account and its
// token activity, with a refresh button. It keeps nothing of its own: it draws its model, which the
// host feeds from the shown machine's client.
class UsageView : public InfoSheet
{
    Q_OBJECT

public:
    explicit UsageView(QWidget *parent = nullptr);

    UsageViewModel *model() const { return m_model; }

    // Shows that machine's client: its limits, token activity and connection, and refreshes it on
    // demand. Another client replaces it at once; nullptr shows nothing.
    void setClient(BridgeClient *client);
    BridgeClient *client() const;

Q_SIGNALS:
    // The refresh button was pressed; the host starts the shown client's usage refresh.
    void refreshRequested();

private:
    // Makes the card of the model's row.
    void insertCard(int row);
    void fillCard(Card *card, const UsageLimitCard &limit) const;
    QWidget *makeRow(const UsageLimitRow &row, QWidget *parent) const;

    UsageViewModel *m_model;
    QPointer<BridgeClient> m_client;
    QToolButton *m_refresh;
    QVBoxLayout *m_cards;
    QToolButton *m_activityToggle;
    QLabel *m_activity;
    MessageLine *m_error;
};
