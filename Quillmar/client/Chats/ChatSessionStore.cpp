#include "Chats/ChatSessionStore.h"

#include <algorithm>

const QString ChatSessionStore::cutNotice =
    QStringLiteral("\n\n[The rest of this text was cut: it is too long to show here.]");

namespace {
// Appends to a row's text what fits within the limit; the first time it overflows, the rest is
// dropped and the notice said. A cut text (longer than the limit by its notice) takes nothing more.
void appendBounded(QString &text, QStringView more)
{
    if (text.size() > ChatSessionStore::textLimit)
        return;
    const auto room = ChatSessionStore::textLimit - text.size();
    if (more.size() <= room) {
        text.append(more);
        return;
    }
    auto kept = room;
    // Never half of a surrogate pair.
    if (kept > 0 && more.at(kept - 1).isHighSurrogate())
        --kept;
    text.reserve(text.size() + kept + ChatSessionStore::cutNotice.size());
    text.append(more.first(kept));
    text.append(ChatSessionStore::cutNotice);
}

Entry bounded(const Entry &entry)
{
    if (entry.text.size() <= ChatSessionStore::textLimit)
        return entry;
    Entry cut = entry;
    cut.text.clear();
    appendBounded(cut.text, entry.text);
    return cut;
}
} // namespace

void ChatTimeline::reindex()
{
    positions.clear();
    positions.reserve(entries.size());
    for (qsizetype index = 0; index < entries.size(); ++index) {
        if (!positions.contains(entries.at(index).id))
            positions.insert(entries.at(index).id, index);
    }
}

void ChatTimeline::advance(RowSteps steps)
{
    lastSteps = std::move(steps);
    ++version;
}

std::optional<RowSteps> TimelineView::changeSince(const TimelineView &earlier) const
{
    if (m_timeline && m_timeline == earlier.m_timeline && m_version == earlier.m_version + 1 &&
        m_version == m_timeline->version)
        return m_timeline->lastSteps;
    return std::nullopt;
}

const QList<Entry> &TimelineView::entries() const
{
    static const QList<Entry> none;
    return m_timeline ? m_timeline->entries : none;
}

const Entry *TimelineView::find(const QString &id) const
{
    if (!m_timeline)
        return nullptr;
    const auto position = m_timeline->positions.constFind(id);
    return position == m_timeline->positions.constEnd() ? nullptr : &m_timeline->entries.at(*position);
}

RowSteps rowSteps(const QList<Entry> &before, const QList<Entry> &after)
{
    // A chat opened or emptied whole moves in one step; its thousands of rows are not matched.
    if (before.isEmpty() || after.isEmpty()) {
        if (before.isEmpty() && after.isEmpty())
            return {};
        return {before.isEmpty() ? RowStep{RowStep::Inserted, 0, after.size()}
                                 : RowStep{RowStep::Removed, 0, before.size()}};
    }
    // The n-th row with an id after the change is the n-th row with it before.
    QHash<QString, QList<qsizetype>> beforeRows;
    beforeRows.reserve(before.size());
    for (qsizetype row = 0; row < before.size(); ++row)
        beforeRows[before.at(row).id].append(row);
    QList<qsizetype> matched(after.size(), -1);
    {
        QHash<QString, qsizetype> seen;
        for (qsizetype row = 0; row < after.size(); ++row) {
            const auto rows = beforeRows.constFind(after.at(row).id);
            if (rows == beforeRows.constEnd())
                continue;
            auto &occurrence = seen[after.at(row).id];
            if (occurrence < rows->size())
                matched[row] = rows->at(occurrence++);
        }
    }

    // The matched rows that stay: the longest run of them whose earlier positions rise.
    QList<qsizetype> tails; // tails[k]: the after row ending the best run of length k + 1
    QList<qsizetype> previous(after.size(), -1);
    for (qsizetype row = 0; row < after.size(); ++row) {
        if (matched.at(row) < 0)
            continue;
        const auto place = std::lower_bound(tails.cbegin(), tails.cend(), matched.at(row),
                                            [&](qsizetype tail, qsizetype value) { return matched.at(tail) < value; });
        const auto length = place - tails.cbegin();
        previous[row] = length > 0 ? tails.at(length - 1) : -1;
        if (place == tails.cend())
            tails.append(row);
        else
            tails[length] = row;
    }
    QList<bool> keptAfter(after.size(), false);
    QList<bool> keptBefore(before.size(), false);
    for (qsizetype row = tails.isEmpty() ? -1 : tails.constLast(); row >= 0; row = previous.at(row)) {
        keptAfter[row] = true;
        keptBefore[matched.at(row)] = true;
    }

    RowSteps steps;
    const auto runs = [&steps](RowStep::Kind kind, qsizetype size, auto &&inRun, bool shift) {
        qsizetype gone = 0;
        for (qsizetype row = 0; row < size;) {
            if (!inRun(row)) {
                ++row;
                continue;
            }
            qsizetype end = row;
            while (end < size && inRun(end))
                ++end;
            steps.append({kind, row - gone, end - row});
            if (shift)
                gone += end - row;
            row = end;
        }
    };
    runs(
        RowStep::Removed, before.size(), [&](qsizetype row) { return !keptBefore.at(row); }, true);
    runs(
        RowStep::Inserted, after.size(), [&](qsizetype row) { return !keptAfter.at(row); }, false);
    runs(
        RowStep::Changed, after.size(),
        [&](qsizetype row) { return keptAfter.at(row) && after.at(row) != before.at(matched.at(row)); }, false);
    return steps;
}

ChatSessionStore::Thread &ChatSessionStore::thread(const QString &id)
{
    const bool kept = m_kept.contains(id);
    auto found = m_threads.find(id);
    if (found != m_threads.end()) {
        if (!kept) {
            m_others.erase(found->used);
            found->used = ++m_uses;
            m_others.emplace(found->used, id);
        } else {
            found->used = ++m_uses;
        }
        return *found;
    }
    // Made room for before the insertion, which a removal from the table would otherwise move.
    while (!kept && qsizetype(m_others.size()) >= otherThreadLimit)
        forgetLeastUsed();
    auto &state = m_threads[id];
    state.used = ++m_uses;
    if (!kept)
        m_others.emplace(state.used, id);
    return state;
}

void ChatSessionStore::forget(const QString &id)
{
    const auto found = m_threads.constFind(id);
    if (found == m_threads.constEnd())
        return;
    m_others.erase(found->used);
    m_threads.erase(found);
    if (m_turns.remove(id))
        m_stopped.append(id);
}

void ChatSessionStore::forgetLeastUsed()
{
    // A copy: the id lives in the node that forget() erases.
    const QString id = m_others.begin()->second;
    forget(id);
}

void ChatSessionStore::keepThreads(const QSet<QString> &threads)
{
    if (threads == m_kept)
        return;
    m_kept = threads;
    m_others.clear();
    for (auto it = m_threads.cbegin(); it != m_threads.cend(); ++it) {
        if (!m_kept.contains(it.key()))
            m_others.emplace(it->used, it.key());
    }
    while (qsizetype(m_others.size()) > otherThreadLimit)
        forgetLeastUsed();
}

ChatSnapshot ChatSessionStore::snapshot(const QString &thread) const
{
    const auto found = m_threads.constFind(thread);
    if (found == m_threads.constEnd())
        return {};
    return ChatSnapshot{found->timeline->entries, found->timeline->cursor};
}

const Entry *ChatSessionStore::entry(const QString &thread, const QString &id) const
{
    const auto found = m_threads.constFind(thread);
    if (found == m_threads.constEnd())
        return nullptr;
    const auto &timeline = *found->timeline;
    const auto position = timeline.positions.constFind(id);
    return position == timeline.positions.constEnd() ? nullptr : &timeline.entries.at(*position);
}

TimelineView ChatSessionStore::view(const QString &id)
{
    return TimelineView(thread(id).timeline);
}

std::optional<QString> ChatSessionStore::turn(const QString &thread) const
{
    const auto found = m_turns.constFind(thread);
    return found == m_turns.constEnd() ? std::nullopt : std::optional(*found);
}

qint64 ChatSessionStore::turnRevision(const QString &thread) const
{
    const auto found = m_threads.constFind(thread);
    return found == m_threads.constEnd() ? 0 : found->turnRevision;
}

void ChatSessionStore::setRunning(const QString &thread, const std::optional<QString> &turn)
{
    if (turn && !turn->isEmpty())
        m_turns.insert(thread, *turn);
    else
        m_turns.remove(thread);
}

void ChatSessionStore::setTurn(const QString &id, const std::optional<QString> &turn)
{
    ++thread(id).turnRevision;
    setRunning(id, turn);
}

void ChatSessionStore::stamp(Thread &state, const QString &thread, const QString &entryID)
{
    state.itemRevisions.insert(entryID, ++state.revision);
    const auto running = m_turns.constFind(thread);
    if (running != m_turns.constEnd())
        state.itemTurns.insert(entryID, *running);
}

RowTouch ChatSessionStore::upsert(const Entry &entry, const QString &id)
{
    auto &state = thread(id);
    stamp(state, id, entry.id);
    auto &timeline = *state.timeline;
    const auto position = timeline.positions.constFind(entry.id);
    RowTouch touch;
    if (position != timeline.positions.constEnd()) {
        timeline.entries[*position] = bounded(entry);
        touch = {*position, false};
    } else {
        touch = {timeline.entries.size(), true};
        timeline.positions.insert(entry.id, touch.row);
        timeline.entries.append(bounded(entry));
    }
    timeline.advance({{touch.added ? RowStep::Inserted : RowStep::Changed, touch.row, 1}});
    return touch;
}

RowTouch ChatSessionStore::appendText(const QString &id, const QString &entryID, const QString &role,
                                      const QString &delta)
{
    auto &state = thread(id);
    stamp(state, id, entryID);
    auto &timeline = *state.timeline;
    const auto position = timeline.positions.constFind(entryID);
    RowTouch touch;
    if (position != timeline.positions.constEnd()) {
        appendBounded(timeline.entries[*position].text, delta);
        touch = {*position, false};
    } else {
        touch = {timeline.entries.size(), true};
        timeline.positions.insert(entryID, touch.row);
        timeline.entries.append(bounded(Entry{entryID, role, delta, {}, {}}));
    }
    timeline.advance({{touch.added ? RowStep::Inserted : RowStep::Changed, touch.row, 1}});
    return touch;
}

ChatHistoryTicket ChatSessionStore::beginLoad(const QString &id)
{
    const auto &state = thread(id);
    ChatHistoryTicket ticket{id, QUuid::createUuid(), state.revision, state.turnRevision};
    m_loads.insert(id, ticket);
    return ticket;
}

bool ChatSessionStore::endLoad(const ChatHistoryTicket &ticket)
{
    const auto found = m_loads.constFind(ticket.thread);
    if (found == m_loads.constEnd() || found->id != ticket.id)
        return false;
    m_loads.erase(found);
    return true;
}

std::optional<RowSteps> ChatSessionStore::applyLoadedPage(const ChatHistoryTicket &ticket, QList<Entry> page,
                                                          const std::optional<QString> &cursor, bool older,
                                                          const std::optional<QString> &serverTurn,
                                                          const QSet<QString> &finished)
{
    const auto current = m_loads.constFind(ticket.thread);
    if (current == m_loads.constEnd() || current->id != ticket.id)
        return std::nullopt;

    auto &state = thread(ticket.thread);
    auto &timeline = *state.timeline;
    const QList<Entry> local = timeline.entries;
    const auto running = turn(ticket.thread);

    // A page can hold thousands of rows: a first page becomes the timeline as it is, an older one is
    // put in front of it with room made once.
    QList<Entry> result;
    if (older) {
        QSet<QString> localIDs;
        for (const auto &entry : local)
            localIDs.insert(entry.id);
        result.reserve(page.size() + local.size());
        for (const auto &entry : std::as_const(page)) {
            if (!localIDs.contains(entry.id))
                result.append(bounded(entry));
        }
        result.append(local);
    } else {
        for (auto &entry : page) {
            if (entry.text.size() > textLimit)
                entry = bounded(entry);
        }
        result = std::move(page);
    }
    QHash<QString, qsizetype> positions;
    positions.reserve(result.size());
    // From the last row up, so that the first row of an id is the one kept, with one look-up each.
    for (qsizetype row = result.size(); row-- > 0;)
        positions.insert(result.at(row).id, row);

    for (const auto &entry : local) {
        const bool changedSinceLoad = state.itemRevisions.value(entry.id, 0) > ticket.revision;
        const auto itemTurn = state.itemTurns.constFind(entry.id);
        const bool ofRunningTurn = running && itemTurn != state.itemTurns.constEnd() && *itemTurn == *running;
        if (!changedSinceLoad && !ofRunningTurn)
            continue;
        const auto position = positions.constFind(entry.id);
        if (position != positions.constEnd()) {
            result[*position] = entry;
        } else {
            positions.insert(entry.id, result.size());
            result.append(entry);
        }
    }

    auto steps = rowSteps(local, result);
    timeline.entries = std::move(result);
    timeline.positions = std::move(positions);
    timeline.cursor = cursor;
    timeline.advance(steps);
    forgetGoneRows(state);

    if (!older && state.turnRevision == ticket.turnRevision) {
        if (serverTurn && !serverTurn->isEmpty()) {
            if (!running || *running == *serverTurn || finished.contains(*running))
                setRunning(ticket.thread, serverTurn);
        } else if (running && finished.contains(*running)) {
            setRunning(ticket.thread, std::nullopt);
        }
    }
    return steps;
}

RowSteps ChatSessionStore::storeSnapshot(const QString &id, const ChatSnapshot &snapshot)
{
    auto &state = thread(id);
    auto &timeline = *state.timeline;
    if (timeline.entries == snapshot.entries && timeline.cursor == snapshot.cursor)
        return {};
    auto steps = rowSteps(timeline.entries, snapshot.entries);
    timeline.entries = snapshot.entries;
    timeline.cursor = snapshot.cursor;
    timeline.reindex();
    timeline.advance(steps);
    forgetGoneRows(state);
    return steps;
}

void ChatSessionStore::forgetGoneRows(Thread &state)
{
    // Only rows still held are ever asked about; the marks of replaced ones would only pile up.
    const auto &positions = state.timeline->positions;
    state.itemRevisions.removeIf([&](const auto &item) { return !positions.contains(item.key()); });
    state.itemTurns.removeIf([&](const auto &item) { return !positions.contains(item.key()); });
}
