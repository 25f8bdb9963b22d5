#include "Chats/ChatActionsModel.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BuildGate.h"
#include "Chats/ChatsState.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QTextBoundaryFinder>

ChatActionsModel::ChatActionsModel(BridgeClient &client, const Chat &chat, QObject *parent)
    : QObject(parent), m_client(&client), m_chat(chat)
{
    const auto emitChanged = [this] { Q_EMIT changed(); };
    connect(&client, &BridgeClient::connectedChanged, this, emitChanged);
    connect(&client, &BridgeClient::bridgeBuildChanged, this, emitChanged);
    connect(&client.chats(), &ChatsState::hiddenChatsChanged, this, emitChanged);
}

bool ChatActionsModel::idle() const
{
    return m_client && m_client->connected() && !m_working;
}

bool ChatActionsModel::buildGatePasses() const
{
    return m_client && bridgeBuildAtLeast(m_client->bridgeBuild(), preferencesBuild);
}

bool ChatActionsModel::hidden() const
{
    return m_client && m_client->chats().hiddenChats().contains(m_chat.id);
}

void ChatActionsModel::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT changed();
}

qsizetype ChatActionsModel::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

bool ChatActionsModel::acceptsName(const QString &name)
{
    // Only the check trims: the name goes as typed.
    return !name.trimmed().isEmpty() && characterCount(name) <= nameLimit;
}

void ChatActionsModel::startRename()
{
    if (!renameEnabled())
        return;
    m_name = m_client->chats().displayTitle(m_chat);
    m_renaming = true;
    Q_EMIT changed();
}

void ChatActionsModel::cancelRename()
{
    if (!m_renaming)
        return;
    m_renaming = false;
    Q_EMIT changed();
}

void ChatActionsModel::confirmRename()
{
    if (!m_renaming || !acceptsName(m_name))
        return;
    m_renaming = false;
    // A rename confirmed after the connection dropped still goes, and fails through the alert.
    perform(QStringLiteral("rename"));
}

void ChatActionsModel::startRemove()
{
    if (!removeEnabled() || hidden())
        return;
    m_removing = true;
    Q_EMIT changed();
}

void ChatActionsModel::cancelRemove()
{
    if (!m_removing)
        return;
    m_removing = false;
    Q_EMIT changed();
}

void ChatActionsModel::confirmRemove()
{
    if (!m_removing)
        return;
    m_removing = false;
    perform(QStringLiteral("hide"));
}

void ChatActionsModel::restore()
{
    if (!restoreEnabled() || !hidden())
        return;
    perform(QStringLiteral("restore"));
}

void ChatActionsModel::perform(const QString &action)
{
    if (!m_client)
        return;
    m_working = true;
    Q_EMIT changed();
    detach(runPreference(this, m_client, m_chat, action, m_name));
}

QCoro::Task<void> ChatActionsModel::runPreference(QPointer<ChatActionsModel> self, QPointer<BridgeClient> client,
                                                  Chat chat, QString action, QString name)
{
    QString failure;
    try {
        co_await requireAlive(client)->chats().updateChatPreference(std::move(chat), std::move(action),
                                                                    std::move(name));
    } catch (const CancellationError &) {
        // The client is gone; so is the row that asked.
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    // The row may have left the list meanwhile, taking its state along.
    if (!self)
        co_return;
    if (!failure.isEmpty())
        self->m_message = failure;
    self->m_working = false;
    Q_EMIT self->changed();
}

void ChatActionsModel::disconnectProjects()
{
    if (!disconnectEnabled())
        return;
    const QJsonObject body{{QStringLiteral("sourceThread"), m_chat.id},
                           {QStringLiteral("action"), QStringLiteral("clear")}};
    detach([](QPointer<BridgeClient> client, QJsonObject body) -> QCoro::Task<void> {
        try {
            co_await requireAlive(client)->request(QStringLiteral("/collaboration/link"), body);
        } catch (const std::exception &) {
            // Nothing on the row depends on it; the links stay until the next try.
        }
    }(m_client, body));
}

void ChatActionsModel::dismissMessage()
{
    if (m_message.isEmpty())
        return;
    m_message.clear();
    Q_EMIT changed();
}
