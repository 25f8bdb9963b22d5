#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Core/QuillmarError.h"
#include "Platform/UserDefaults.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

using namespace StateTest;

namespace {
const QString profile = QStringLiteral("p");
const QString ellipsis = QStringLiteral("\u2026");
// Ten megabytes of text where a bridge should send a sentence or a name.
const QString huge = QStringLiteral("Endless ").repeated(1'310'720);
} // namespace

// Texts a hostile bridge sends are shown and stored bounded, whatever their length.
class BridgeTextsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge, profile);
        remote->connectionDelay = [](int) { return 3600.0; };
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
    }

    void aRefusalOfMegabytesMakesAShortConnectionLineAndErrorLine()
    {
        bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::error(500, huge));
        const auto failure = failureOf(remote->connectionDriver()->start());
        QCOMPARE(failure.size(), huge.size()); // the error itself is whole; only what is shown is cut

        const auto &line = remote->connectionMessage();
        QVERIFY(line.startsWith(
            QStringLiteral("This computer is offline or unavailable. Retrying automatically. Endless")));
        QVERIFY(line.endsWith(ellipsis));
        QVERIFY(line.size() <= 500);

        QVERIFY(runToEnd(remote->runReportingErrors([failure]() -> QCoro::Task<void> {
                    throw QuillmarError(QStringLiteral("Quillmar"), 401, failure);
                    co_return;
                })).finished);
        QVERIFY(remote->error().startsWith(QStringLiteral("Endless Endless")));
        QVERIFY(remote->error().endsWith(ellipsis));
        QVERIFY(remote->error().size() <= 4000);
    }

    void aFailureWithoutTextStillReachesTheErrorLine()
    {
        QVERIFY(runToEnd(remote->runReportingErrors([]() -> QCoro::Task<void> {
                    throw QuillmarError(QStringLiteral("Quillmar"), 500, QString());
                    co_return;
                })).finished);
        QCOMPARE(remote->error(), QStringLiteral("The operation couldn\u2019t be completed. (Quillmar error 500.)"));
    }

    void aMachineNameOfMegabytesIsCut()
    {
        serveConnection(*bridge, QStringLiteral("bridge-1"));
        bridge->route("GET", QStringLiteral("/settings"), FakeBridge::Reply::json({{QStringLiteral("name"), huge}}));
        QVERIFY(connectTo(*remote, *bridge));
        QTRY_VERIFY(!remote->machineName().isEmpty());
        QVERIFY(remote->machineName().endsWith(ellipsis));
        QVERIFY(remote->machineName().size() <= 100);
    }

    void chatTitlesAreCutWhereTheyAreKept()
    {
        routeRpc(*bridge, {{QStringLiteral("thread/list"),
                            FakeBridge::Reply::json(
                                {{QStringLiteral("data"), QJsonArray{QJsonObject{{QStringLiteral("id"), "A"},
                                                                                 {QStringLiteral("name"), huge}}}}})}});
        wait(remote->chats().loadChats(false));
        const auto listed = remote->chats().chats().first().title;
        QVERIFY(listed.endsWith(ellipsis));
        QVERIFY(listed.size() <= 200);
        const auto stored =
            Chat::decodeList(UserDefaults::standard().data(QStringLiteral("chats-p")).value_or(QByteArray()));
        QVERIFY(stored && stored->size() == 1);
        QCOMPARE(stored->first().title, listed);

        remote->applySnapshot({{QStringLiteral("chatTitles"), QJsonObject{{QStringLiteral("A"), huge}}}});
        const auto renamed = remote->chats().chatTitles().value(QStringLiteral("A"));
        QVERIFY(renamed.endsWith(ellipsis));
        QVERIFY(renamed.size() <= 200);
        QCOMPARE(remote->chats().chats().first().title, renamed);
        QCOMPARE(UserDefaults::standard().dictionary(QStringLiteral("chat-titles-p"))->value(QStringLiteral("A")),
                 QJsonValue(renamed));
    }
};

QUILLMAR_TEST(BridgeTextsTest)
#include "BridgeTextsTest.moc"
