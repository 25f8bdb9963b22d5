#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class BridgeClient;

// The rules of one chat's "always approve" switch. The setting lives on the bridge: whether the chat
// is approved is read from the client each time, never kept here.
class ChatApprovalModel : public QObject
{
    Q_OBJECT

public:
    ChatApprovalModel(BridgeClient &client, const QString &thread, QObject *parent = nullptr);

    const QString &thread() const { return m_thread; }
    bool approved() const;
    // False while a change runs, without a chat or without a connection: no change can start then.
    bool enabled() const;
    bool confirming() const { return m_confirming; }
    bool updating() const { return m_updating; }
    // The failure line of the last change; empty once the next one starts.
    const QString &error() const { return m_error; }

    // Turning it on asks first; turning it off does not.
    void askToApprove();
    void cancelConfirmation();
    void confirmApproval();
    void turnOff();
    void setApproval(bool enabled);

Q_SIGNALS:
    // Anything shown changed: the client's approved chats or connection, or this switch's own state.
    void changed();

private:
    void setConfirming(bool confirming);
    void setUpdating(bool updating);
    void setError(const QString &error);

    QPointer<BridgeClient> m_client;
    QString m_thread;
    bool m_confirming = false;
    bool m_updating = false;
    QString m_error;
};
