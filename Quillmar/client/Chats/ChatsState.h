#pragma once

#include "BridgeClient/Project.h"
#include "Chats/Chat.h"
#include "Chats/ChatAttachment.h"
#include "Chats/ChatSessionStore.h"
#include "Chats/Entry.h"
#include "Chats/WorkspaceOption.h"
#include "Core/Async.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

class ApprovalsState;
class BridgeLink;
class Clock;
class QueueState;
class UsageState;
struct BridgeEvent;

// One page of a project's chats.
struct ProjectThreadsPage
{
    QList<Chat> chats;
    std::optional<QString> nextCursor;
};

// What the bridge made of a message sent to a chat with "turn/start".
struct TurnStart
{
    // The turn that carries the message; empty when the bridge named none.
    QString turn;
    // The message joined the turn already running in the chat: no other turn starts for it, so nothing
    // waits for one.
    bool joinedRunningTurn = false;
    // The bridge's sentence for a joined message (a plain sentence of ours when it sent none).
    QString message;

    bool operator==(const TurnStart &) const = default;
};

// The chats of one bridge as its client holds them: the chat list with its titles, hidden chats,
// activity and working folders, the selected chat with its timeline and running turn, the read marks
// of finished turns and the attachment drafts; the chat operations that change it; and its handlers of
// the bridge's chat events and snapshot keys.
class ChatsState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Chat> chats READ chats NOTIFY chatsChanged)
    Q_PROPERTY(std::optional<QString> nextCursor READ nextCursor NOTIFY nextCursorChanged)
    Q_PROPERTY(QHash<QString, QString> chatTitles READ chatTitles NOTIFY chatTitlesChanged)
    Q_PROPERTY(QSet<QString> hiddenChats READ hiddenChats NOTIFY hiddenChatsChanged)
    Q_PROPERTY(QHash<QString, double> chatActivity READ chatActivity NOTIFY chatActivityChanged)
    Q_PROPERTY(QHash<QString, QString> releasedChats READ releasedChats NOTIFY releasedChatsChanged)
    Q_PROPERTY(std::optional<Chat> selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(QList<Entry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(std::optional<QString> historyCursor READ historyCursor NOTIFY historyCursorChanged)
    Q_PROPERTY(bool loadingHistory READ loadingHistory NOTIFY loadingHistoryChanged)
    Q_PROPERTY(QString activeTurn READ activeTurn NOTIFY activeTurnChanged)
    Q_PROPERTY(QSet<QString> runningChatIDs READ runningChatIDs NOTIFY runningChatIDsChanged)
    Q_PROPERTY(QHash<QString, QString> composerDrafts READ composerDrafts NOTIFY composerDraftsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QHash<QString, QString> unreadCompletions READ unreadCompletions NOTIFY unreadCompletionsChanged)
    Q_PROPERTY(QHash<QString, QList<ChatAttachment>> photoDrafts READ photoDrafts WRITE setPhotoDrafts NOTIFY
                   photoDraftsChanged)
    Q_PROPERTY(QSet<QString> photoImports READ photoImports NOTIFY photoImportsChanged)
    Q_PROPERTY(QString selectedProject READ selectedProject WRITE setSelectedProject NOTIFY selectedProjectChanged)
    Q_PROPERTY(QHash<QString, qint64> workspaceRevisions READ workspaceRevisions NOTIFY workspaceRevisionsChanged)
    Q_PROPERTY(QHash<QString, QString> threadWorkspaces READ threadWorkspaces NOTIFY threadWorkspacesChanged)
    Q_PROPERTY(QHash<QString, QString> pendingWorkspaces READ pendingWorkspaces NOTIFY pendingWorkspacesChanged)

public:
    // Registers its event and snapshot handlers with the client and restores the stored chat state. A
    // chat's new working folder syncs `queue`; a gap reloads `approvals`; a finished turn refreshes
    // `usage`. The activity map is written on `clock`.
    ChatsState(BridgeLink &link, QueueState &queue, ApprovalsState &approvals, UsageState &usage, Clock &clock);
    ~ChatsState() override;

    // ---- The chat list ----
    const QList<Chat> &chats() const { return m_chats; }
    void setChats(const QList<Chat> &chats);
    // Grows whenever the list is replaced (not when a chat in it changes in place), so that work done
    // on one list is never taken for work done on another.
    quint64 chatsRevision() const { return m_chatsRevision; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    void setNextCursor(const std::optional<QString> &cursor);
    const QHash<QString, QString> &chatTitles() const { return m_chatTitles; }
    const QSet<QString> &hiddenChats() const { return m_hiddenChats; }
    // Thread id -> latest activity, seconds since 1970: of every listed or open chat, and of the
    // `unlistedActivityLimit` other threads with the latest times.
    const QHash<QString, double> &chatActivity() const { return m_chatActivity; }
    // A chat that is not listed yet (started elsewhere, on a later page) keeps its place by its
    // activity; a few hundred is more than a real bridge has, and bounds what a hostile one can name.
    static constexpr qsizetype unlistedActivityLimit = 500;
    const QHash<QString, QString> &releasedChats() const { return m_releasedChats; }
    // Replaced whole, by a hand-off reply or a snapshot.
    void setReleasedChats(const QHash<QString, QString> &released);
    // Stores the list as the bridge's cached chats.
    void saveChats();

    // ---- The selected chat ----
    const std::optional<Chat> &selected() const { return m_selected; }
    void setSelected(const std::optional<Chat> &chat);
    // The selected chat's timeline; shared with the timeline store, never copied to publish it.
    const QList<Entry> &entries() const { return m_entries.entries(); }
    // The first shown row with this id, or none.
    const Entry *shownEntry(const QString &id) const { return m_entries.find(id); }
    const std::optional<QString> &historyCursor() const { return m_historyCursor; }
    bool loadingHistory() const { return m_loadingHistory; }
    void setLoadingHistory(bool loading);
    const QString &activeTurn() const { return m_activeTurn; }
    const QSet<QString> &runningChatIDs() const { return m_runningChatIDs; }
    const QHash<QString, QString> &composerDrafts() const { return m_composerDrafts; }
    void setComposerDraft(const QString &thread, const QString &text);
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    ChatSessionStore &timelines() { return m_timelines; }
    // Changes whenever another chat is opened, so that a late answer for the previous one is dropped.
    const QUuid &opening() const { return m_opening; }
    void beginOpening() { m_opening = QUuid::createUuid(); }
    // The selected chat's rows without a timeline (a new chat).
    void clearTimeline();

    // ---- Working folders ----
    // The folder in which the next new chat starts.
    const QString &selectedProject() const { return m_selectedProject; }
    void setSelectedProject(const QString &folder);
    const QHash<QString, qint64> &workspaceRevisions() const { return m_workspaceRevisions; }
    const QHash<QString, QString> &threadWorkspaces() const { return m_threadWorkspaces; }
    const QHash<QString, QString> &pendingWorkspaces() const { return m_pendingWorkspaces; }

    // ---- Read marks of finished turns ----
    const QHash<QString, QString> &unreadCompletions() const { return m_unreadCompletions; }
    // thread -> turn read here and not yet reported to the bridge.
    const QHash<QString, QString> &completionReads() const { return m_completionReads; }
    // Moves the thread's unread completion to the reads to report; false when it had none.
    bool markRead(const QString &thread);
    // Forgets a reported read unless a newer one replaced it meanwhile.
    void forgetReportedRead(const QString &thread, const QString &turn);
    bool readingCompletions() const { return m_readingCompletions; }
    void setReadingCompletions(bool reading) { m_readingCompletions = reading; }
    // False while a failed pass holds the next one back.
    bool completionReadRetryDue() const;
    // After a failed pass: no read marks are sent for a while.
    void holdBackCompletionReads();

    // ---- Attachments ----
    const QHash<QString, QList<ChatAttachment>> &photoDrafts() const { return m_photoDrafts; }
    // Every assignment is stored at once.
    void setPhotoDrafts(const QHash<QString, QList<ChatAttachment>> &drafts);
    void savePhotoDrafts();
    const QSet<QString> &photoImports() const { return m_photoImports; }
    void beginAttachmentImport(const QString &thread);
    void finishAttachmentImport(const QString &thread);

    // ---- Rules and payloads ----
    Chat makeChat(const QJsonObject &item) const;
    Chat makeProjectThreadChat(const QJsonObject &item, const std::optional<QString> &projectOrigin) const;
    std::optional<Entry> makeEntry(const QJsonObject &item) const;
    QString displayTitle(const Chat &chat) const;
    bool chatSortsBefore(const Chat &a, const Chat &b) const;
    void recordChatActivity(const QString &thread, double time);
    void setActiveTurn(const QString &thread, const std::optional<QString> &turn);
    // Republishes the rows, cursor and running turn of the thread when it is the selected chat.
    void publishTimeline(const QString &thread);
    void storeSelectedTimeline();
    void applyChatPreferences(const QJsonObject &reply);
    void applyWorkspaces(const QJsonObject &reply);
    void applyUnreadCompletions(const QJsonObject &reply);
    void applyActiveTurns(const QHash<QString, QString> &activeTurns);
    // Forgets everything of the previous bridge.
    void resetForNewBridge();

    // ---- Operations ----
    // The first page of the chat list ("thread/list"), or the next one appended to the list.
    QCoro::Task<void> loadChats(bool append);
    // Opens the chat: its stored timeline at once, its read mark reported.
    void selectChat(const Chat &chat);
    // Selects the chat and, when connected, loads its newest turns; `busy` meanwhile, unless another
    // chat is selected before they arrive.
    QCoro::Task<void> openChat(Chat chat);
    // The newest turns of the chat, or the page before the oldest one held.
    QCoro::Task<void> loadTurns(QString thread, bool older);
    void markCompletionRead(const QString &thread);
    // Reports the read marks the bridge has not yet taken (build 29 and newer).
    QCoro::Task<void> syncCompletionReads();
    // A new chat in the selected project's folder, selected and put first in the list.
    QCoro::Task<void> startThread();
    // Renames ("rename"), removes from the app ("hide") or restores ("restore") the chat on its bridge,
    // then takes the bridge's titles and hidden chats. Refused for a chat listed from another bridge.
    QCoro::Task<void> updateChatPreference(Chat chat, QString action, QString name);
    // Asks the bridge to stop the selected chat's running turn; the turn ends with its "turn/completed".
    QCoro::Task<void> interruptTurn();
    // Hands the chat to the desktop application (release) or takes it back, then takes the bridge's
    // handed-over chats and, when the reply carries it, its queue.
    QCoro::Task<void> handOffChat(Chat chat, bool release);
    // Sends the text to the chat with "turn/start". A message that joined the running turn is told as
    // such; a new turn shows as running at once unless the chat's events already said otherwise.
    QCoro::Task<TurnStart> startTurn(QString thread, QString text);
    // A new chat in the project's folder; refused for a project of another bridge.
    QCoro::Task<void> createChat(Project project);
    // A page of the project's chats from the bridge; offline, the listed chats in its folder.
    QCoro::Task<ProjectThreadsPage> loadProjectThreads(Project project, std::optional<QString> cursor = std::nullopt);
    QCoro::Task<QList<WorkspaceOption>> loadWorkspaces();
    // Moves the chat to another working folder, then syncs the queue that carries its folder.
    QCoro::Task<void> setThreadWorkspace(Chat chat, QString path, qint64 revision);
    // Reloads what an event gap may have lost: the approved chats, then the selected chat's newest turns.
    QCoro::Task<void> recoverFromGap();
    // The photo attachment with this id (its SHA-256), verified and stored.
    QCoro::Task<QByteArray> loadPhoto(QString id);

Q_SIGNALS:
    // Any change of the list; the three signals after it say which.
    void chatsChanged();
    // The list was replaced as a whole.
    void chatsReplaced();
    // A chat of the list changed in place: its title, folder or status.
    void chatChanged(const Chat &chat);
    // The latest activity of a listed or open chat rose.
    void chatActivityRaised(const QString &thread);
    void nextCursorChanged();
    void chatTitlesChanged();
    void hiddenChatsChanged();
    void chatActivityChanged();
    void releasedChatsChanged();
    void selectedChanged();
    void entriesChanged();
    // Follow entriesChanged, in order, when the shown chat's rows changed in place of being replaced:
    // `count` rows removed or inserted at `first`, or changed from `first` on.
    void entryRowsRemoved(qsizetype first, qsizetype count);
    void entryRowsInserted(qsizetype first, qsizetype count);
    void entryRowsChanged(qsizetype first, qsizetype count);
    // Follows entriesChanged when the rows shown are another timeline's (another chat, or none), or
    // changed in ways not recorded: a view reads them anew.
    void entriesReplaced();
    void historyCursorChanged();
    void loadingHistoryChanged();
    void activeTurnChanged();
    void runningChatIDsChanged();
    void composerDraftsChanged();
    void busyChanged();
    void unreadCompletionsChanged();
    void photoDraftsChanged();
    void photoImportsChanged();
    void selectedProjectChanged();
    void workspaceRevisionsChanged();
    void threadWorkspacesChanged();
    void pendingWorkspacesChanged();

private:
    void registerHandlers();
    // After a turn of the selected chat ends: its newest rows and the usage it cost.
    QCoro::Task<void> reloadAfterTurn(QString thread);
    QCoro::Task<void> saveChatActivitySoon(CancellationToken token);
    // Registers a handler of a chat event: it runs only for events that name a thread, and the
    // thread's timeline is republished after it.
    void onThreadEvent(const QString &method, std::function<void(const BridgeEvent &)> handler);
    // Brings the published running threads in line with the store after the thread's turn changed.
    void publishRunning(const QString &thread);
    void publishEntries(const TimelineView &view);
    void restore();
    void applySnapshot(const QJsonObject &reply);
    qsizetype indexOfChat(const QString &id);
    // Inserts a thread's activity when it is positive, raises it when later; true when it changed. An
    // unlisted thread takes the place of the unlisted one with the earliest time once they are full.
    bool raiseActivity(const QString &thread, double time);
    // Takes the listed and open chats anew after either changed: the timeline store keeps their state,
    // and their activity is never dropped for another thread's.
    void updateKnownChats();
    // Sorts the activity of the threads not known into the unlisted set and drops its earliest beyond
    // the limit.
    void boundActivity();
    // Unpublishes the running turns that the timeline store forgot with their threads.
    void dropStoppedThreads();
    // Writes the activity map soon, once for however many entries it gains meanwhile.
    void scheduleChatActivitySave();
    void saveChatActivity();
    void storeDictionary(QLatin1StringView prefix, const QHash<QString, QString> &map);
    QString key(QLatin1StringView prefix) const;

    BridgeLink &m_link;
    QueueState &m_queue;
    ApprovalsState &m_approvals;
    UsageState &m_usage;
    Clock &m_clock;

    QList<Chat> m_chats;
    quint64 m_chatsRevision = 0;
    // Position of the first chat with each id, for the list state recorded beside it.
    QHash<QString, qsizetype> m_chatIndex;
    quint64 m_chatIndexRevision = 0;
    std::optional<QString> m_nextCursor;
    QHash<QString, QString> m_chatTitles;
    QSet<QString> m_hiddenChats;
    QHash<QString, double> m_chatActivity;
    // The ids of the listed chats and the open one.
    QSet<QString> m_knownChats;
    // The activity entries of the other threads, earliest first.
    std::set<std::pair<double, QString>> m_unlistedActivity;
    TaskHandle m_chatActivitySave;
    QHash<QString, QString> m_releasedChats;

    std::optional<Chat> m_selected;
    TimelineView m_entries;
    std::optional<QString> m_historyCursor;
    bool m_loadingHistory = false;
    QString m_activeTurn;
    QSet<QString> m_runningChatIDs;
    bool m_runningNeedsCopy = false;
    QHash<QString, QString> m_composerDrafts;
    bool m_busy = false;
    ChatSessionStore m_timelines;
    QUuid m_opening = QUuid::createUuid();

    // Empty: a new chat starts where the bridge chooses, until a project or chat sets a folder.
    QString m_selectedProject;
    QHash<QString, qint64> m_workspaceRevisions;
    QHash<QString, QString> m_threadWorkspaces;
    QHash<QString, QString> m_pendingWorkspaces;

    QHash<QString, QString> m_unreadCompletions;
    QHash<QString, QString> m_completionReads;
    bool m_readingCompletions = false;
    qint64 m_completionRevision = -1;
    // On the clock's monotonic time; none: the distant past.
    std::optional<std::chrono::milliseconds> m_completionReadRetry;

    QHash<QString, QList<ChatAttachment>> m_photoDrafts;
    QSet<QString> m_photoImports;
    QHash<QString, int> m_attachmentImportCounts;

    // The bridge payloads last applied, as they came. A resync repeats the same maps of thousands of
    // chats; one that equals the last is not decoded again, and is shown on the chats again only when
    // the list changed since (by its revision).
    struct AppliedPayloads
    {
        QJsonValue chatTitles;
        QJsonValue hiddenChats;
        QJsonValue chatActivity;
        QJsonValue workspaceRevisions;
        QJsonValue pendingWorkspaces;
        QJsonValue threadWorkspaces;
        std::optional<quint64> titlesShownOn;
        std::optional<quint64> workspacesShownOn;
    };
    AppliedPayloads m_appliedPayloads;
};
