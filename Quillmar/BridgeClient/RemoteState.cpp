// The client's stored state: its restore at construction and the writers of the per-profile keys.

#include "BridgeClient/Keychain.h"
#include "BridgeClient/LocalBridgeHost.h"
#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteJson.h"
#include "BridgeClient/RemoteKeys.h"
#include "Platform/ActivationPolicy.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace {
// The activity map of a busy bridge is large and changes with every turn; it is written at most
// this often, and when the client goes away.
constexpr int chatActivitySaveDelay = 1000;

QHash<QString, QString> storedStringMap(const QString &key)
{
    const auto dictionary = UserDefaults::standard().dictionary(key);
    return dictionary ? stringMap(*dictionary).value_or(QHash<QString, QString>()) : QHash<QString, QString>();
}

std::optional<QList<QJsonObject>> decodeObjects(const QByteArray &data)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const auto &element : document.array()) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

} // namespace

void Remote::restoreState(bool local)
{
    auto &defaults = UserDefaults::standard();

    // The endpoint and the first profile's token are already read (restoreConnectionState).
    update(m_menuBarOnly, defaults.boolFor(RemoteKeys::menuBarOnly), &Remote::menuBarOnlyChanged);

    m_chatTitles = storedStringMap(profileKey(RemoteKeys::chatTitles));
    const auto hidden = defaults.stringList(profileKey(RemoteKeys::hiddenChats)).value_or(QStringList());
    m_hiddenChats = QSet<QString>(hidden.cbegin(), hidden.cend());

    if (const auto data = defaults.data(profileKey(RemoteKeys::photoDrafts))) {
        if (const auto drafts = ChatAttachment::decodeDrafts(*data))
            setPhotoDrafts(*drafts);
    }

    m_threadWorkspaces = storedStringMap(profileKey(RemoteKeys::threadWorkspaces));
    if (const auto activity = defaults.dictionary(profileKey(RemoteKeys::chatActivity)))
        m_chatActivity = numberMap(*activity).value_or(QHash<QString, double>());

    update(m_bridgeID, defaults.string(profileKey(RemoteKeys::bridgeID)).value_or(QString()), &Remote::bridgeIDChanged);
    if (!m_bridgeID.isEmpty()) {
        if (const auto data = defaults.data(RemoteKeys::projectOutgoing + m_bridgeID)) {
            if (const auto requests = decodeObjects(*data))
                setOutgoingProjectRequests(*requests);
        }
    }

    setToken(readKeychainItem(m_profileID));
    if (const auto endpoint = defaults.string(profileKey(RemoteKeys::endpoint)))
        setEndpoint(*endpoint);

    m_unreadCompletions = storedStringMap(profileKey(RemoteKeys::completions));
    m_completionReads = storedStringMap(profileKey(RemoteKeys::completionReads));

    // A stored queue that cannot be read is left exactly as it is, so that no update or damaged
    // value silently loses the user's requests; the queue is only rewritten from what was read.
    const auto storedOutbox = defaults.data(profileKey(RemoteKeys::outbox));
    const auto restoredOutbox = storedOutbox ? QueuedRequest::decodeList(*storedOutbox) : std::nullopt;
    const bool outboxReadable = !storedOutbox || restoredOutbox;
    if (restoredOutbox) {
        for (const auto &request : *restoredOutbox)
            m_outbox.append(normalizeRestoredRequest(request));
    }
    const auto storedSubmissions = defaults.data(profileKey(RemoteKeys::submissions));
    const auto interrupted = storedSubmissions ? QueuedRequest::decodeList(*storedSubmissions) : std::nullopt;
    const bool submissionsReadable = !storedSubmissions || interrupted;
    if (interrupted) {
        for (auto submission : *interrupted) {
            const bool queued = std::any_of(m_outbox.cbegin(), m_outbox.cend(),
                                            [&](const QueuedRequest &request) { return request.id == submission.id; });
            if (queued)
                continue;
            submission.status = submission.delivery == QLatin1String("steer")
                                    ? QStringLiteral("Needs review: An interrupted active-turn update may already "
                                                     "have been delivered. Check the chat.")
                                    : QStringLiteral("Recovering interrupted submission");
            m_outbox.append(submission);
        }
    }
    if (outboxReadable) {
        saveOutbox();
        if (submissionsReadable)
            saveSubmissions();
    }

    if (const auto data = defaults.data(profileKey(RemoteKeys::projects)))
        m_projects = Project::decodeList(*data).value_or(QList<Project>());
    if (const auto data = defaults.data(profileKey(RemoteKeys::chats)))
        setChats(Chat::decodeList(*data).value_or(QList<Chat>()));

    m_queuePump = TaskHandle::start([self = QPointer<Remote>(this)](CancellationToken token) -> QCoro::Task<void> {
        return requireAlive(self)->runQueuePump(token);
    });

    if (local) {
        if (auto *host = LocalBridgeHost::installed(); host && m_token.isEmpty())
            setToken(host->pairingToken());
        ActivationPolicy::shared().setPolicy(m_menuBarOnly ? ActivationPolicy::Policy::Accessory
                                                           : ActivationPolicy::Policy::Regular);
    }
}

void Remote::setSelectedProject(const QString &folder)
{
    update(m_selectedProject, folder, &Remote::selectedProjectChanged);
}

void Remote::setComposerDraft(const QString &thread, const QString &text)
{
    if (m_composerDrafts.value(thread) == text && m_composerDrafts.contains(thread))
        return;
    m_composerDrafts.insert(thread, text);
    changed(&Remote::composerDraftsChanged);
}

void Remote::setPhotoDrafts(const QHash<QString, QList<ChatAttachment>> &drafts)
{
    update(m_photoDrafts, drafts, &Remote::photoDraftsChanged);
    savePhotoDrafts();
}

void Remote::setBrowserProject(const QString &project)
{
    update(m_browserProject, project, &Remote::browserProjectChanged);
}

void Remote::setBrowserThread(const QString &thread)
{
    update(m_browserThread, thread, &Remote::browserThreadChanged);
}

void Remote::setMenuBarOnly(bool menuBarOnly)
{
    update(m_menuBarOnly, menuBarOnly, &Remote::menuBarOnlyChanged);
}

void Remote::setMachineName(const QString &name)
{
    update(m_machineName, name, &Remote::machineNameChanged);
}

void Remote::setCloseCodexWhenIdle(bool close)
{
    update(m_closeCodexWhenIdle, close, &Remote::closeCodexWhenIdleChanged);
}

void Remote::scheduleChatActivitySave()
{
    if (m_chatActivitySaveScheduled)
        return;
    m_chatActivitySaveScheduled = true;
    QTimer::singleShot(chatActivitySaveDelay, this, [this] {
        if (m_chatActivitySaveScheduled)
            saveChatActivity();
    });
}

void Remote::saveChatActivity()
{
    m_chatActivitySaveScheduled = false;
    UserDefaults::standard().setDictionary(profileKey(RemoteKeys::chatActivity), toJsonObject(m_chatActivity));
}

void Remote::storeDictionary(QLatin1StringView prefix, const QHash<QString, QString> &map)
{
    UserDefaults::standard().setDictionary(profileKey(prefix), toJsonObject(map));
}

qsizetype Remote::indexOfChat(const QString &id)
{
    if (m_chatIndexData != m_chats.constData() || m_chatIndexSize != m_chats.size()) {
        m_chatIndex.clear();
        m_chatIndex.reserve(m_chats.size());
        for (qsizetype index = 0; index < m_chats.size(); ++index) {
            if (!m_chatIndex.contains(m_chats.at(index).id))
                m_chatIndex.insert(m_chats.at(index).id, index);
        }
        m_chatIndexData = m_chats.constData();
        m_chatIndexSize = m_chats.size();
    }
    const auto found = m_chatIndex.constFind(id);
    if (found == m_chatIndex.constEnd())
        return -1;
    if (m_chats.at(*found).id == id)
        return *found;
    // The list was rewritten in place since the index was built.
    m_chatIndexSize = -1;
    return indexOfChat(id);
}

void Remote::setChats(const QList<Chat> &chats)
{
    update(m_chats, chats, &Remote::chatsChanged);
}
