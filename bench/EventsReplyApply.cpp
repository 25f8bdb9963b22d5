// Cost of applying one "/events" reply that carries a snapshot of 5,000 chats and 500 events,
// reported against parsing the same bytes with QJsonDocument.

#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>

namespace {
constexpr int chatCount = 5000;
constexpr int replies = 15;

QString chatID(int index)
{
    return QStringLiteral("019a%1-7c1e-7d42-9b1f-3c6a5e8d2f10").arg(index, 4, 10, QLatin1Char('0'));
}

QJsonObject message(const QString &method, const QJsonObject &params)
{
    return {{QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
}

// One reply of a busy bridge: a full snapshot and 500 events of 50 turns, round `round` of a stream.
QByteArray replyBytes(int round)
{
    const double base = 1760000000.0 + round * 60.0;
    QJsonArray events;
    for (int turn = 0; turn < 50; ++turn) {
        const auto thread = chatID((round * 50 + turn) % chatCount);
        const auto turnID = QStringLiteral("turn-%1-%2").arg(round).arg(turn);
        const auto item = QStringLiteral("item-%1-%2").arg(round).arg(turn);
        QList<QJsonObject> messages{
            message(QStringLiteral("turn/started"),
                    {{QStringLiteral("threadId"), thread},
                     {QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), turnID}}}}),
            message(QStringLiteral("item/started"),
                    {{QStringLiteral("threadId"), thread},
                     {QStringLiteral("item"),
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("userMessage")},
                                  {QStringLiteral("id"), item + QStringLiteral("-u")},
                                  {QStringLiteral("content"),
                                   QJsonArray{QJsonObject{
                                       {QStringLiteral("type"), QStringLiteral("text")},
                                       {QStringLiteral("text"), QStringLiteral("Please fix the build.")}}}}}}})};
        for (int delta = 0; delta < 6; ++delta)
            messages.append(message(QStringLiteral("item/agentMessage/delta"),
                                    {{QStringLiteral("threadId"), thread},
                                     {QStringLiteral("itemId"), item},
                                     {QStringLiteral("delta"), QStringLiteral("part %1 of the answer ").arg(delta)}}));
        messages.append(message(
            QStringLiteral("item/completed"),
            {{QStringLiteral("threadId"), thread},
             {QStringLiteral("item"), QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                                                  {QStringLiteral("id"), item},
                                                  {QStringLiteral("text"), QStringLiteral("The whole answer.")}}}}));
        messages.append(message(QStringLiteral("turn/completed"), {{QStringLiteral("threadId"), thread}}));
        for (int index = 0; index < messages.size(); ++index) {
            events.append(QJsonObject{{QStringLiteral("sequence"), round * 500 + events.size()},
                                      {QStringLiteral("at"), base + turn + index * 0.01},
                                      {QStringLiteral("message"), messages.at(index)}});
        }
    }

    QJsonObject titles, activity, workspaces, revisions, unread, active;
    QJsonArray hidden;
    for (int index = 0; index < chatCount; ++index) {
        const auto id = chatID(index);
        titles.insert(id, QStringLiteral("Chat number %1").arg(index));
        activity.insert(id, base - (chatCount - index));
        workspaces.insert(id, QStringLiteral("/Users/someone/Projects/app-%1").arg(index % 40));
        revisions.insert(id, index % 7);
        if (index % 5 == 0)
            unread.insert(id, QStringLiteral("turn-%1").arg(index));
        if (index % 10 == 0)
            hidden.append(id);
        if (index % 25 == 0)
            active.insert(id, QStringLiteral("turn-%1").arg(index));
    }
    QJsonArray projects;
    for (int index = 0; index < 40; ++index) {
        projects.append(
            QJsonObject{{QStringLiteral("id"), QStringLiteral("project-%1").arg(index)},
                        {QStringLiteral("name"), QStringLiteral("App %1").arg(index)},
                        {QStringLiteral("path"), QStringLiteral("/Users/someone/Projects/app-%1").arg(index)},
                        {QStringLiteral("kind"), QStringLiteral("local")}});
    }
    const QJsonObject reply{{QStringLiteral("cursor"), (round + 1) * 500},
                            {QStringLiteral("events"), events},
                            {QStringLiteral("pending"), QJsonArray()},
                            {QStringLiteral("projects"), projects},
                            {QStringLiteral("chatTitles"), titles},
                            {QStringLiteral("hiddenChats"), hidden},
                            {QStringLiteral("releasedChats"), QJsonObject()},
                            {QStringLiteral("workspaceRevisions"), revisions},
                            {QStringLiteral("pendingWorkspaces"), QJsonObject()},
                            {QStringLiteral("threadWorkspaces"), workspaces},
                            {QStringLiteral("approvedApplications"), QJsonArray{QStringLiteral("jump-desktop")}},
                            {QStringLiteral("chatActivity"), activity},
                            {QStringLiteral("bridgeBuild"), QStringLiteral("62")},
                            {QStringLiteral("unreadCompletions"), unread},
                            {QStringLiteral("completionRevision"), round},
                            {QStringLiteral("activeTurns"), active}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// What the client does with one poll reply once it is parsed.
void applyReply(Remote &remote, const QJsonObject &reply)
{
    for (const auto &event : reply.value(QStringLiteral("events")).toArray())
        remote.dispatchEvent(event.toObject());
    remote.applySnapshot(reply);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestEnvironment environment;

    QList<Chat> chats;
    for (int index = 0; index < chatCount; ++index) {
        chats.append(Chat{chatID(index), QStringLiteral("Chat %1").arg(index), QStringLiteral("/Users/someone"),
                          QStringLiteral("idle"), 1750000000.0 + index, std::nullopt});
    }
    UserDefaults::standard().setData(QStringLiteral("chats-bench"), Chat::encodeList(chats));
    Remote remote(QStringLiteral("bench"));
    remote.chats().selectChat(remote.chats().chats().first());

    std::vector<QByteArray> bytes;
    for (int round = 0; round < replies; ++round)
        bytes.push_back(replyBytes(round));

    std::vector<double> parse, apply;
    QElapsedTimer clock;
    for (int round = 0; round < replies; ++round) {
        clock.start();
        const auto document = QJsonDocument::fromJson(bytes[size_t(round)]);
        parse.push_back(double(clock.nsecsElapsed()) / 1e6);
        const auto reply = document.object();
        clock.restart();
        applyReply(remote, reply);
        apply.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    // The first reply fills an empty client; the rest show the steady state.
    parse.erase(parse.begin());
    apply.erase(apply.begin());
    const double parseMs = median(parse);
    const double applyMs = median(apply);
    // The activity map that such a reply raises is written at most once a second, apart from the reply.
    QJsonObject activity;
    for (const auto &chat : remote.chats().chats())
        activity.insert(chat.id, 1760000000.0);
    clock.restart();
    UserDefaults::standard().setDictionary(QStringLiteral("chat-activity-bench"), activity);
    const double writeMs = double(clock.nsecsElapsed()) / 1e6;
    std::printf(
        "events reply (%d chats, 500 events, %.1f MB): parse %.2f ms, apply %.2f ms; ratio %.2f (target at most 3)\n",
        chatCount, double(bytes.front().size()) / 1e6, parseMs, applyMs, applyMs / parseMs);
    std::printf("activity map of %d chats, one durable write (at most once a second): %.2f ms\n", chatCount, writeMs);
    return 0;
}
