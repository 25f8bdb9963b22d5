#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class BridgeFleet;
class QLabel;
class BridgeClient;

// A machine's label in lists across machines: a dot in its colour, its live name, and a mark while
// its bridge is not connected.
class MachineBadge : public QWidget
{
    Q_OBJECT

public:
    MachineBadge(BridgeFleet *fleet, const QString &host, QWidget *parent = nullptr);

    const QString &host() const { return m_host; }
    QString name() const;
    QColor color() const { return m_color; }
    bool showsOffline() const;

private:
    void bindClient();
    void refresh();

    QPointer<BridgeFleet> m_fleet;
    // The client whose name and connection the badge shows; another one once the profiles change.
    QPointer<BridgeClient> m_client;
    QString m_host;
    QColor m_color;
    QLabel *m_dot;
    QLabel *m_name;
    QLabel *m_offline;
};
