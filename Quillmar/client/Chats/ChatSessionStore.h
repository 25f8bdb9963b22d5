#pragma once

#include "Chats/Entry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>
#include <utility>

// The cached timeline of one chat: its rows, oldest first, and the cursor of the next older page.
struct ChatSnapshot
{
    QList<Entry> entries;
    std::optional<QString> cursor;

    bool operator==(const ChatSnapshot &other) const = default;
};

// One step of a change to a timeline's rows: `count` rows removed or inserted at `first`, or changed
// in place from `first` on, at the positions the rows have once the steps before it are applied.
struct RowStep
{
    enum Kind
    {
        Removed,
        Inserted,
        Changed,
    };
    Kind kind = Changed;
    qsizetype first = 0;
    qsizetype count = 0;

    bool operator==(const RowStep &other) const = default;
};
using RowSteps = QList<RowStep>;

// The row a live update touched, and whether the update made it.
struct RowTouch
{
    qsizetype row = -1;
    bool added = false;

    bool operator==(const RowTouch &other) const = default;
};

// The steps that turn the rows `before` into `after`, rows matched by id (the n-th row with an id to the
// n-th row with it): removals, then insertions, then rows whose contents differ. Matched rows that
// changed their order leave and come back, so that every step keeps the order of the rows it passes.
RowSteps rowSteps(const QList<Entry> &before, const QList<Entry> &after);

// The token of one page load of a chat's history.
struct ChatHistoryTicket
{
    QString thread;
    QUuid id;
    qint64 revision = 0;
    qint64 turnRevision = 0;
};

// The live timeline of one thread as the store keeps it. Rows are found by id through `positions`
// (first row with that id), so a streamed update costs the same whatever the timeline's length.
struct ChatTimeline
{
    QList<Entry> entries;
    QHash<QString, qsizetype> positions;
    std::optional<QString> cursor;
    // Grows with every change, so a published view can tell that the rows it shares have moved on.
    quint64 version = 0;
    // How the change to `version` moved the rows.
    RowSteps lastSteps;

    void advance(RowSteps steps);

    void reindex();
};

// What the client publishes as the selected chat's rows: a view on the store's timeline of that
// thread, shared rather than copied, so publishing never copies the rows.
class TimelineView
{
public:
    TimelineView() = default;
    explicit TimelineView(std::shared_ptr<const ChatTimeline> timeline)
        : m_timeline(std::move(timeline)), m_version(m_timeline ? m_timeline->version : 0)
    {}

    const QList<Entry> &entries() const;
    std::optional<QString> cursor() const { return m_timeline ? m_timeline->cursor : std::nullopt; }
    // How the rows changed since `earlier` was taken, when this view is one change ahead of it on the
    // same timeline; none otherwise (another timeline, or changes in between that it missed).
    std::optional<RowSteps> changeSince(const TimelineView &earlier) const;
    // The first row with this id, or none.
    const Entry *find(const QString &id) const;

    bool operator==(const TimelineView &other) const
    {
        return m_timeline == other.m_timeline && m_version == other.m_version;
    }

private:
    std::shared_ptr<const ChatTimeline> m_timeline;
    quint64 m_version = 0;
};

// The per-bridge timeline store: every chat's cached rows, merged from loaded pages of history and
// from live events, with the change counters that keep a late page from undoing live changes.
//
// What a bridge sends is bounded here: a row keeps at most `textLimit` characters of its text, and of
// the threads the client does not keep (see keepThreads) only the `otherThreadLimit` last used have
// any state; an older one is forgotten whole, rows and running turn.
class ChatSessionStore
{
public:
    // A real message or command output stays far below this (a long novel is about a million
    // characters); a bridge that streams into one row without end would otherwise fill the memory.
    static constexpr qsizetype textLimit = 4 * 1024 * 1024;
    // Follows the kept part of a cut text.
    static const QString cutNotice;
    // Chats the client does not list may still stream (one started elsewhere, not yet listed); a few
    // hundred covers any real bridge, and a hostile one cannot name threads without end.
    static constexpr qsizetype otherThreadLimit = 200;

    // The threads whose state is never forgotten: the listed chats and the open one.
    void keepThreads(const QSet<QString> &threads);
    // How many threads have any state here.
    qsizetype threadCount() const { return m_threads.size(); }
    // The threads whose running turn was forgotten with the rest of their state since the last call.
    QStringList takeStoppedThreads() { return std::exchange(m_stopped, {}); }

    ChatSnapshot snapshot(const QString &thread) const;
    // The first cached row with this id, or none.
    const Entry *entry(const QString &thread, const QString &id) const;
    // A view on the thread's timeline (an empty one is made for a thread never seen).
    TimelineView view(const QString &thread);

    // thread id -> running turn id; a thread without a running turn has no entry.
    const QHash<QString, QString> &turns() const { return m_turns; }
    // The keys of turns(), built on each call.
    QSet<QString> runningThreads() const { return QSet<QString>(m_turns.keyBegin(), m_turns.keyEnd()); }
    std::optional<QString> turn(const QString &thread) const;
    // Grows with every change of the thread's running turn.
    qint64 turnRevision(const QString &thread) const;

    void setTurn(const QString &thread, const std::optional<QString> &turn);
    // Replaces the row with the entry's id in place, or appends it.
    RowTouch upsert(const Entry &entry, const QString &thread);
    // A streamed delta: appends to the row's text, or makes a row with `role` when there is none.
    RowTouch appendText(const QString &thread, const QString &id, const QString &role, const QString &delta);

    ChatHistoryTicket beginLoad(const QString &thread);
    bool endLoad(const ChatHistoryTicket &ticket);
    // How the page moved the thread's rows; none when the page was dropped (its load is not current).
    std::optional<RowSteps> applyLoadedPage(const ChatHistoryTicket &ticket, QList<Entry> page,
                                            const std::optional<QString> &cursor, bool older,
                                            const std::optional<QString> &serverTurn, const QSet<QString> &finished);
    // Writes a thread's rows directly, without counting a change; returns how they moved.
    RowSteps storeSnapshot(const QString &thread, const ChatSnapshot &snapshot);

private:
    struct Thread
    {
        std::shared_ptr<ChatTimeline> timeline = std::make_shared<ChatTimeline>();
        qint64 revision = 0;
        qint64 turnRevision = 0;
        QHash<QString, QString> itemTurns;
        QHash<QString, qint64> itemRevisions;
        // When the thread was last used, for forgetting the least recently used first.
        quint64 used = 0;
    };

    // The thread's state, made when it has none (which may forget the least recently used other one).
    Thread &thread(const QString &id);
    void forget(const QString &id);
    void forgetLeastUsed();
    // Drops the change marks of rows the timeline no longer holds.
    static void forgetGoneRows(Thread &state);
    void stamp(Thread &state, const QString &thread, const QString &entryID);
    void setRunning(const QString &thread, const std::optional<QString> &turn);

    QHash<QString, Thread> m_threads;
    QHash<QString, ChatHistoryTicket> m_loads;
    QHash<QString, QString> m_turns;
    QSet<QString> m_kept;
    // The threads not kept, by when they were last used.
    std::map<quint64, QString> m_others;
    quint64 m_uses = 0;
    QStringList m_stopped;
};
