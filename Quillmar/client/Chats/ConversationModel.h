#pragma once

#include "Approvals/ServerRequest.h"
#include "Chats/Chat.h"
#include "Chats/ChatAttachment.h"
#include "Notifications/NotificationRequests.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace QCoro {
template <typename T> class Task;
}
class BridgeClient;
class ChatsState;
class BridgeClient;
struct UsageLimitNotice;

// The conversation screen's rules: what its regions show for the client's selected chat, the few flags
// the screen keeps itself, and the send path that steers the running turn or queues a new request.
class ConversationModel : public QObject
{
    Q_OBJECT

public:
    // Hands one message to the bridge: steers `turn` when `steer`, queues it otherwise.
    using Deliver = std::function<QCoro::Task<void>(bool steer, QString text, Chat chat, QString turn,
                                                    QList<ChatAttachment> attachments)>;
    // Asks the bridge to release the chat to the desktop application (true) or to take it back.
    using HandOffCall = std::function<QCoro::Task<void>(Chat chat, bool release)>;

    static const QString steer;
    static const QString queue;

    // The whole client, since the offline banner's Reconnect starts its connection again.
    ConversationModel(BridgeClient &client, const QString &chatID, QObject *parent = nullptr);

    // The client as the screen's regions read it.
    BridgeClient &client() const;
    // Where a request card sends the user: the main window opens the review window when it turns true.
    void setReviewRequests(NotificationRequests *requests) { m_reviewRequests = requests; }
    // Replaces the bridge calls (tests).
    void setDeliver(Deliver deliver) { m_deliver = std::move(deliver); }
    void setHandOffCall(HandOffCall call) { m_handOffCall = std::move(call); }

    // ---- The screen's own state ----
    bool sending() const { return m_sending; }
    bool handingOff() const { return m_handingOff; }
    void setHandingOff(bool handingOff);
    // What a message typed while a turn runs does: steer or queue.
    const QString &delivery() const { return m_delivery; }
    void setDelivery(const QString &delivery);
    bool chooseWorkspace() const { return m_chooseWorkspace; }
    void setChooseWorkspace(bool choose);
    const QString &handoffMessage() const { return m_handoffMessage; }

    // ---- What the regions show ----
    const std::optional<Chat> &selected() const;
    QString selectedID() const;
    QString title() const;
    bool isTurnActive() const;
    bool isReleased() const;
    QString releaseState() const;
    QString handoffLabel() const;
    // The symbol beside the hand-off label: the desktop computer whenever the chat is handed over.
    QString handoffSymbol() const;
    // The main hand-off button: "Release to Codex", or "Take back in Quillmar" while handed over.
    QString handOffTitle() const;
    bool handOffEnabled() const;
    // "Check release": offered while a release is not confirmed as "released".
    bool offersCheckRelease() const;
    bool checkReleaseEnabled() const;
    // Empty when the chat is not handed over.
    QString releaseNotice() const;
    QString offlineText() const;
    // Empty unless a folder waits for the running turn to end.
    QString pendingWorkspaceNote() const;
    QString placeholder() const;
    // Two panes while a turn runs or the timeline holds command activity.
    bool showsActivityPane() const { return isTurnActive() || m_hasActivity; }
    bool workspaceEnabled() const;
    bool composerEnabled() const { return !isReleased() && !m_handingOff; }
    bool attachmentsEnabled() const { return composerEnabled() && !m_sending; }
    bool canSend() const;
    QString draftText() const;
    void setDraftText(const QString &text);
    QList<ChatAttachment> draftAttachments() const;
    // The selected chat's pending requests, in the bridge's order.
    QList<ServerRequest> chatRequests() const;
    QList<UsageLimitNotice> limitNotices() const;
    static bool isActivityRole(const QString &role);
    static bool isQuestion(const ServerRequest &request);

    // ---- Actions ----
    // Checks that the draft can go, then delivers it; a refusal is silent.
    void send();
    void reconnect();
    // Asks the bridge to stop the running turn; a failure shows nothing.
    void stop();
    // Releases (true) or takes back (false) the selected chat; none: the opposite of its state now.
    // Refused while a turn, a send or another hand-off runs; the bridge answers for the rest.
    void handOff(std::optional<bool> release = std::nullopt);
    void loadEarlierMessages();
    void requestReview();
    // The chat the screen was opened for, else the selected one, counts as read.
    void markShownChatRead();

Q_SIGNALS:
    // Anything the screen's regions show, apart from the timeline rows and the draft text.
    void changed();
    void draftTextChanged();

private:
    struct Outgoing
    {
        bool steer = false;
        QString text;
        Chat chat;
        QString turn;
        QList<ChatAttachment> attachments;
    };
    static QCoro::Task<void> deliverMessage(QPointer<ConversationModel> self, QPointer<BridgeClient> client,
                                            Deliver deliver, Outgoing message);
    static void settleDelivered(ChatsState &chats, const Outgoing &message);
    static QCoro::Task<void> runHandOff(QPointer<ConversationModel> self, QPointer<BridgeClient> client,
                                        HandOffCall call, Chat chat, bool release);
    void setSending(bool sending);
    void updateActivity();

    QPointer<BridgeClient> m_client;
    QString m_chatID;
    QPointer<NotificationRequests> m_reviewRequests;
    Deliver m_deliver;
    HandOffCall m_handOffCall;
    bool m_sending = false;
    bool m_handingOff = false;
    QString m_delivery = steer;
    bool m_chooseWorkspace = false;
    QString m_handoffMessage;
    bool m_hasActivity = false;
};
