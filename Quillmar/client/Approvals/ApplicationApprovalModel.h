#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class BridgeClient;

// The rules of the "jump-desktop" rule control. The rule lives on the bridge: whether it is on is read
// from the client's approved applications each time, never kept here.
class ApplicationApprovalModel : public QObject
{
    Q_OBJECT

public:
    static constexpr QLatin1StringView application{"jump-desktop"};
    // The first bridge build that keeps application rules.
    static constexpr qint64 minimumBuild = 34;

    explicit ApplicationApprovalModel(BridgeClient *remote, QObject *parent = nullptr);

    BridgeClient *remote() const;
    bool ruleOn() const;
    // The bridge's build reads as a number of at least 34; an unknown build does not.
    bool buildSupported() const;
    // False offline, below the build or while a save runs: no control accepts input then.
    bool enabled() const;
    bool confirming() const { return m_confirming; }
    bool working() const { return m_working; }
    // The description of the last failed save; empty once the next one starts.
    const QString &error() const { return m_error; }

    // "Applies across chats on <machine>. …"
    QString note() const;
    // "Always allow Jump Desktop on <machine>?"
    QString confirmationTitle() const;

    // Turning the rule on asks first; turning it off does not.
    void askToTurnOn();
    void cancelConfirmation();
    void confirmTurnOn();
    void turnOff();
    // Saves the wanted state on the bridge in a task of its own, which outlives this model.
    void setRule(bool enabled);

Q_SIGNALS:
    // Anything shown changed: the client's rules, connection, build or name, or this control's state.
    void changed();

private:
    void setConfirming(bool confirming);
    void setWorking(bool working);
    void setError(const QString &error);

    QPointer<BridgeClient> m_remote;
    bool m_confirming = false;
    bool m_working = false;
    QString m_error;
};
