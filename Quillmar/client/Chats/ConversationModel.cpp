#include "Chats/ConversationModel.h"

#include "Usage/UsageLimitNotice.h"
#include "Usage/UsageState.h"
#include "Approvals/ApprovalsState.h"
#include "BridgeClient/BuildGate.h"
#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatsState.h"
#include "Notifications/NotificationRequests.h"
#include "Queue/QueueState.h"

#include <QCoro/QCoroTask>
#include <algorithm>

const QString ConversationModel::steer = QStringLiteral("steer");
const QString ConversationModel::queue = QStringLiteral("queue");

namespace {
constexpr int workspaceBuild = 36;
constexpr qint64 handOffBuild = 40;

bool isBlank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}
} // namespace

ConversationModel::ConversationModel(BridgeClient &client, const QString &chatID, QObject *parent)
    : QObject(parent), m_client(&client), m_chatID(chatID)
{
    m_deliver = [client = QPointer<BridgeClient>(&client)](bool steerTurn, QString text, Chat chat, QString turn,
                                                           QList<ChatAttachment> attachments) -> QCoro::Task<void> {
        auto &queueState = requireAlive(client)->queue();
        if (steerTurn)
            co_await queueState.steer(std::move(text), std::move(chat), std::move(turn), std::move(attachments));
        else
            co_await queueState.submit(std::move(text), std::move(chat), std::move(attachments));
    };
    m_handOffCall = [client = QPointer<BridgeClient>(&client)](Chat chat, bool release) -> QCoro::Task<void> {
        co_await requireAlive(client)->chats().handOffChat(std::move(chat), release);
    };

    auto &chats = client.chats();
    const auto emitChanged = [this] { Q_EMIT changed(); };
    for (const auto signal : {&ChatsState::selectedChanged, &ChatsState::activeTurnChanged,
                              &ChatsState::releasedChatsChanged, &ChatsState::pendingWorkspacesChanged,
                              &ChatsState::photoDraftsChanged, &ChatsState::photoImportsChanged,
                              &ChatsState::busyChanged, &ChatsState::historyCursorChanged,
                              &ChatsState::loadingHistoryChanged})
        connect(&chats, signal, this, emitChanged);
    for (const auto signal :
         {&BridgeClient::connectedChanged, &BridgeClient::connectionWorkingChanged, &BridgeClient::machineNameChanged,
          &BridgeClient::bridgeBuildChanged, &BridgeClient::errorChanged})
        connect(&client, signal, this, emitChanged);
    connect(&client.approvals(), &ApprovalsState::pendingChanged, this, emitChanged);
    connect(&client.usage(), &UsageState::limitNoticesChanged, this, emitChanged);
    connect(&chats, &ChatsState::composerDraftsChanged, this, &ConversationModel::draftTextChanged);
    connect(&chats, &ChatsState::selectedChanged, this, &ConversationModel::draftTextChanged);
    // A streamed delta changes a row's text, never its role: only rows coming and going matter here.
    connect(&chats, &ChatsState::entryRowsInserted, this, &ConversationModel::updateActivity);
    connect(&chats, &ChatsState::entryRowsRemoved, this, &ConversationModel::updateActivity);
    connect(&chats, &ChatsState::entriesReplaced, this, &ConversationModel::updateActivity);
    updateActivity();
}

void ConversationModel::updateActivity()
{
    const auto &entries = m_client->chats().entries();
    const bool has =
        std::any_of(entries.cbegin(), entries.cend(), [](const Entry &entry) { return isActivityRole(entry.role); });
    if (has == m_hasActivity)
        return;
    m_hasActivity = has;
    Q_EMIT changed();
}

void ConversationModel::setHandingOff(bool handingOff)
{
    if (m_handingOff == handingOff)
        return;
    m_handingOff = handingOff;
    Q_EMIT changed();
}

void ConversationModel::setDelivery(const QString &delivery)
{
    if (m_delivery == delivery)
        return;
    m_delivery = delivery;
    Q_EMIT changed();
}

void ConversationModel::setChooseWorkspace(bool choose)
{
    if (m_chooseWorkspace == choose)
        return;
    m_chooseWorkspace = choose;
    Q_EMIT changed();
}

void ConversationModel::setSending(bool sending)
{
    if (m_sending == sending)
        return;
    m_sending = sending;
    Q_EMIT changed();
}

BridgeClient &ConversationModel::client() const
{
    return *m_client;
}

const std::optional<Chat> &ConversationModel::selected() const
{
    return m_client->chats().selected();
}

QString ConversationModel::selectedID() const
{
    return selected() ? selected()->id : QString();
}

QString ConversationModel::title() const
{
    return selected() ? selected()->title : QStringLiteral("Quillmar");
}

bool ConversationModel::isTurnActive() const
{
    return !m_client->chats().activeTurn().isEmpty();
}

bool ConversationModel::isReleased() const
{
    return selected() && m_client->chats().releasedChats().contains(selected()->id);
}

QString ConversationModel::releaseState() const
{
    return selected() ? m_client->chats().releasedChats().value(selected()->id) : QString();
}

QString ConversationModel::handoffLabel() const
{
    const auto state = releaseState();
    if (state == u"released")
        return QStringLiteral("Handed to Codex");
    if (state == u"uncertain")
        return QStringLiteral("Handoff unconfirmed");
    if (state == u"unloading")
        return QStringLiteral("Releasing to Codex");
    return QStringLiteral("Managed by Quillmar");
}

QString ConversationModel::handoffSymbol() const
{
    return isReleased() ? QStringLiteral("desktopcomputer") : QStringLiteral("network");
}

QString ConversationModel::handOffTitle() const
{
    return isReleased() ? QStringLiteral("Take back in Quillmar") : QStringLiteral("Release to Codex");
}

bool ConversationModel::handOffEnabled() const
{
    return !isTurnActive() && !m_sending && !m_handingOff && m_client->connected() &&
           bridgeBuildAtLeast(m_client->bridgeBuild(), handOffBuild);
}

bool ConversationModel::offersCheckRelease() const
{
    return isReleased() && releaseState() != u"released";
}

bool ConversationModel::checkReleaseEnabled() const
{
    // A running turn or send would refuse the press anyway; the button says so beforehand.
    return !m_handingOff && m_client->connected() && !isTurnActive() && !m_sending;
}

QString ConversationModel::releaseNotice() const
{
    if (!isReleased())
        return {};
    const auto state = releaseState();
    if (state == u"released")
        return QStringLiteral("Released to ChatGPT/Codex. Queued requests stay paused until you take it back.");
    if (state == u"uncertain")
        return QStringLiteral(
            "Release could not be confirmed. Requests are paused; check release status or take the chat back.");
    return QStringLiteral(
        "Release requested. Codex may take about 60 seconds to unload the chat. Queued requests are paused.");
}

QString ConversationModel::offlineText() const
{
    return m_client->machineName() +
           QStringLiteral(" is offline. Showing cached messages; sending resumes when this computer reconnects.");
}

QString ConversationModel::pendingWorkspaceNote() const
{
    const auto &pending = m_client->chats().pendingWorkspaces();
    const auto found = selected() ? pending.constFind(selected()->id) : pending.cend();
    if (found == pending.cend())
        return {};
    return QStringLiteral("Next workspace: ") + *found + QStringLiteral(" · applies after the current turn");
}

QString ConversationModel::placeholder() const
{
    if (!isTurnActive())
        return QStringLiteral("Send a message…");
    return m_delivery == steer ? QStringLiteral("Add information to the current work…")
                               : QStringLiteral("Queue a follow-up…");
}

bool ConversationModel::workspaceEnabled() const
{
    bool ok = false;
    const auto build = m_client->bridgeBuild().toLongLong(&ok);
    return ok && build >= workspaceBuild;
}

QString ConversationModel::draftText() const
{
    return selected() ? m_client->chats().composerDrafts().value(selected()->id) : QString();
}

void ConversationModel::setDraftText(const QString &text)
{
    if (!selected())
        return;
    const auto &drafts = m_client->chats().composerDrafts();
    const auto found = drafts.constFind(selected()->id);
    if (found != drafts.cend() && *found == text)
        return;
    m_client->chats().setComposerDraft(selected()->id, text);
}

QList<ChatAttachment> ConversationModel::draftAttachments() const
{
    return selected() ? m_client->chats().photoDrafts().value(selected()->id) : QList<ChatAttachment>();
}

bool ConversationModel::canSend() const
{
    const bool hasContent = !isBlank(draftText()) || !draftAttachments().isEmpty();
    return hasContent && !m_sending && !(selected() && m_client->chats().photoImports().contains(selected()->id)) &&
           !m_handingOff && !isReleased() && m_client->connected();
}

QList<ServerRequest> ConversationModel::chatRequests() const
{
    QList<ServerRequest> found;
    if (!selected())
        return found;
    for (const auto &request : m_client->approvals().pending()) {
        const auto params = request.object().value(u"params");
        const auto thread = params.toObject().value(u"threadId");
        if (params.isObject() && thread.isString() && thread.toString() == selected()->id)
            found.append(request);
    }
    return found;
}

QList<UsageLimitNotice> ConversationModel::limitNotices() const
{
    return m_client->usage().limitNotices();
}

bool ConversationModel::isActivityRole(const QString &role)
{
    return role == u"COMMAND" || role == u"FILES" || role == u"TOOL" || role == u"ACTIVITY";
}

bool ConversationModel::isQuestion(const ServerRequest &request)
{
    const auto method = request.method();
    return method == u"item/tool/requestUserInput" || method == u"mcpServer/elicitation/request";
}

void ConversationModel::send()
{
    if (!selected())
        return;
    Outgoing message;
    message.chat = *selected();
    message.text = draftText();
    message.attachments = draftAttachments();
    if (m_sending || m_client->chats().photoImports().contains(message.chat.id) || isReleased() || m_handingOff ||
        !m_client->connected())
        return;
    if (isBlank(message.text) && message.attachments.isEmpty())
        return;
    message.turn = m_client->chats().activeTurn();
    message.steer = isTurnActive() && m_delivery == steer;
    setSending(true);
    detach(deliverMessage(this, m_client.data(), m_deliver, std::move(message)));
}

QCoro::Task<void> ConversationModel::deliverMessage(QPointer<ConversationModel> self, QPointer<BridgeClient> client,
                                                    Deliver deliver, Outgoing message)
{
    QString failure;
    bool failed = false;
    try {
        co_await deliver(message.steer, message.text, message.chat, message.turn, message.attachments);
    } catch (const std::exception &error) {
        failed = true;
        failure = describeError(error);
    }
    if (client) {
        if (!failed) {
            settleDelivered(client->chats(), message);
        } else {
            const auto &shown = client->chats().selected();
            if (shown && shown->id == message.chat.id)
                client->setError(failure);
        }
    }
    if (self)
        self->setSending(false);
}

void ConversationModel::settleDelivered(ChatsState &chats, const Outgoing &message)
{
    auto drafts = chats.photoDrafts();
    const auto found = drafts.find(message.chat.id);
    if (found != drafts.end())
        found->removeIf([&](const ChatAttachment &attachment) { return message.attachments.contains(attachment); });
    // Stored on every finish, also when nothing was removed.
    chats.setPhotoDrafts(drafts);
    const auto &texts = chats.composerDrafts();
    const auto typed = texts.constFind(message.chat.id);
    if (typed != texts.cend() && *typed == message.text)
        chats.setComposerDraft(message.chat.id, QString());
}

void ConversationModel::reconnect()
{
    if (m_client->connectionWorking())
        return;
    detach(m_client->startConnection());
}

void ConversationModel::stop()
{
    detach([](QPointer<BridgeClient> client) -> QCoro::Task<void> {
        try {
            co_await requireAlive(client)->chats().interruptTurn();
        } catch (const std::exception &) {
            // The working bar stays until the bridge reports the turn's end.
        }
    }(m_client.data()));
}

void ConversationModel::handOff(std::optional<bool> release)
{
    if (!selected())
        return;
    if (isTurnActive() || m_sending || m_handingOff)
        return;
    const bool releasing = release.value_or(!isReleased());
    // Set before the request starts, so that a second press cannot start a second one.
    m_handingOff = true;
    m_handoffMessage.clear();
    Q_EMIT changed();
    detach(runHandOff(this, m_client.data(), m_handOffCall, *selected(), releasing));
}

QCoro::Task<void> ConversationModel::runHandOff(QPointer<ConversationModel> self, QPointer<BridgeClient> client,
                                                HandOffCall call, Chat chat, bool release)
{
    QString message;
    try {
        co_await call(chat, release);
        message = release ? QStringLiteral("Release requested. Reopen this chat in ChatGPT/Codex after it unloads.")
                          : QStringLiteral("Chat available in Quillmar again. Paused requests can resume.");
    } catch (const CancellationError &) {
        // The client is gone: nobody is left to read a result.
    } catch (const std::exception &error) {
        message = describeError(error);
    }
    if (!self)
        co_return;
    // A result belongs to the chat it was asked for only.
    if (client && self->selectedID() == chat.id)
        self->m_handoffMessage = message;
    self->m_handingOff = false;
    Q_EMIT self->changed();
}

void ConversationModel::loadEarlierMessages()
{
    if (!selected())
        return;
    detach(m_client->chats().loadTurns(selected()->id, true));
}

void ConversationModel::requestReview()
{
    if (m_reviewRequests)
        m_reviewRequests->setReviewRequested(true);
}

void ConversationModel::markShownChatRead()
{
    if (!m_chatID.isEmpty())
        m_client->chats().markCompletionRead(m_chatID);
    else if (selected())
        m_client->chats().markCompletionRead(selected()->id);
}
