#include "CloudRelay/CloudBridgeHostController.h"
#include "RelayHostRig.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

using namespace std::chrono_literals;

namespace {
// How the bridge side is when the forward goes out.
enum class Bridge
{
    Answers,
    NotListening,
    NotOurs,
    DropsTheConnection,
    LostItsToken,
};

struct Expected
{
    QString state;
    std::optional<qint64> code;
    // The reply body, or text that the stored error reply holds.
    QByteArray output;
    bool outputIsText = false;
    int forwards = 0;
    std::optional<qint64> receiptCode;
};

// A client's clock whose pauses end only when the test lets them, one poll at a time.
struct ClientPolls
{
    qint64 elapsed = 0;
    int sleeping = 0;
    int woken = 0;
    std::shared_ptr<AsyncEvent> step = std::make_shared<AsyncEvent>();

    static RelayTimer timer(std::shared_ptr<ClientPolls> polls)
    {
        return {[polls] { return polls->elapsed; },
                [polls](std::chrono::milliseconds duration, CancellationToken) -> QCoro::Task<void> {
                    ++polls->sleeping;
                    const auto step = polls->step;
                    co_await *step;
                    polls->elapsed += duration.count();
                    --polls->sleeping;
                    ++polls->woken;
                }};
    }
    void next() { std::exchange(step, std::make_shared<AsyncEvent>())->fire(); }
};

QByteArray errorText(const QByteArray &reply)
{
    return QJsonDocument::fromJson(reply).object().value(QStringLiteral("error")).toString().toUtf8();
}
} // namespace

Q_DECLARE_METATYPE(Bridge)
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(RelayHostRig::Request)
Q_DECLARE_METATYPE(std::optional<CloudRelayReceipt>)

// What the host does with each exchange record that waits for it: answer from a receipt, answer the ones it
// must not forward, claim and forward the others once, clear old bodies, and keep its place across launches.
class CloudBridgeHostRequestsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RelayHostRig> m_rig;

    static RelayHostRig::Request request(const QString &state = QStringLiteral("pending"),
                                         std::optional<int> expiresIn = 120)
    {
        RelayHostRig::Request request;
        request.state = state;
        request.expiresIn = expiresIn;
        return request;
    }

    int forwards(const QString &path = QStringLiteral("/queue/submit")) const { return m_rig->bridge.count(path); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_rig = std::make_unique<RelayHostRig>();
    }

    void cleanup() { m_rig.reset(); }

    void eachRecordIsDecidedInOrder_data()
    {
        QTest::addColumn<RelayHostRig::Request>("record");
        QTest::addColumn<std::optional<CloudRelayReceipt>>("receipt");
        QTest::addColumn<Bridge>("bridge");
        QTest::addColumn<FakeBridge::Reply>("reply");
        QTest::addColumn<Expected>("expected");

        const std::optional<CloudRelayReceipt> noReceipt;
        const std::optional<CloudRelayReceipt> stored(CloudRelayReceipt{R"({"stored":true})", 201});
        const auto ok = FakeBridge::Reply::json({{QStringLiteral("ok"), true}});
        const auto okBody = ok.body;
        const auto answers = Bridge::Answers;

        QTest::newRow("a receipt answers a pending record")
            << request() << stored << answers << ok << Expected{"done", 201, R"({"stored":true})", false, 0, 201};
        QTest::newRow("a receipt answers a running record")
            << request(QStringLiteral("running")) << stored << answers << ok
            << Expected{"done", 201, R"({"stored":true})", false, 0, 201};
        QTest::newRow("a cancelled record keeps its state, receipt or not")
            << request(QStringLiteral("cancelled")) << stored << answers << ok
            << Expected{"cancelled", std::nullopt, {}, false, 0, 201};
        QTest::newRow("running without a receipt was interrupted (409)")
            << request(QStringLiteral("running"), -600) << noReceipt << answers << ok
            << Expected{"done", 409, CloudHostText::interrupted.toUtf8(), true, 0, std::nullopt};
        QTest::newRow("no expiry has expired (408)")
            << request(QStringLiteral("pending"), std::nullopt) << noReceipt << answers << ok
            << Expected{"expired", 408, CloudHostText::expired.toUtf8(), true, 0, std::nullopt};
        QTest::newRow("a passed expiry has expired (408)")
            << request(QStringLiteral("pending"), -1) << noReceipt << answers << ok
            << Expected{"expired", 408, CloudHostText::expired.toUtf8(), true, 0, std::nullopt};
        QTest::newRow("a waiting request is claimed and forwarded")
            << request() << noReceipt << answers << ok << Expected{"done", 200, okBody, false, 1, 200};
        QTest::newRow("401 is stored as it came")
            << request() << noReceipt << answers << FakeBridge::Reply::error(401, QStringLiteral("Pair again."))
            << Expected{"done", 401, "Pair again.", true, 1, 401};
        QTest::newRow("500 is stored as it came")
            << request() << noReceipt << answers << FakeBridge::Reply::error(500, QStringLiteral("Agent crashed."))
            << Expected{"done", 500, "Agent crashed.", true, 1, 500};

        FakeBridge::Reply largest;
        largest.body = QByteArray(cloudSizeLimit, 'x');
        QTest::newRow("a reply of exactly the limit is stored")
            << request() << noReceipt << answers << largest << Expected{"done", 200, largest.body, false, 1, 200};
        FakeBridge::Reply tooLarge;
        tooLarge.body = QByteArray(cloudSizeLimit + 1, 'x');
        const auto tooLargeText =
            CloudHostText::unconfirmed + CloudHostText::responseTooLarge + CloudHostText::checkBeforeRetry;
        QTest::newRow("one byte more is refused (502)") << request() << noReceipt << answers << tooLarge
                                                        << Expected{"done", 502, tooLargeText.toUtf8(), true, 1, 502};

        // Nothing was sent: the record expires so that the Queue can send it again.
        QTest::newRow("nothing listens on the bridge port")
            << request() << noReceipt << Bridge::NotListening << ok
            << Expected{"expired", 408, CloudHostText::notDelivered.toUtf8(), true, 0, std::nullopt};
        QTest::newRow("another user holds the bridge port")
            << request() << noReceipt << Bridge::NotOurs << ok
            << Expected{"expired", 408, "Another program holds the bridge port", true, 0, std::nullopt};
        // The bridge may have the request: the outcome is kept and never sent again.
        QTest::newRow("the connection breaks")
            << request() << noReceipt << Bridge::DropsTheConnection << ok
            << Expected{"done", 502, CloudHostText::unconfirmed.toUtf8(), true, 1, 502};
        QTest::newRow("the pairing token is gone")
            << request() << noReceipt << Bridge::LostItsToken << ok
            << Expected{"done", 502, CloudHostText::startBridgeFirst.toUtf8(), true, 0, 502};
    }

    void eachRecordIsDecidedInOrder()
    {
        QFETCH(RelayHostRig::Request, record);
        QFETCH(std::optional<CloudRelayReceipt>, receipt);
        QFETCH(Bridge, bridge);
        QFETCH(FakeBridge::Reply, reply);
        QFETCH(Expected, expected);

        if (bridge == Bridge::DropsTheConnection)
            reply.dropConnection = true;
        m_rig->bridge.route("POST", QStringLiteral("/queue/submit"), reply);
        QVERIFY(m_rig->start());
        m_rig->put(record);
        if (receipt)
            m_rig->writeReceipt(record.name, *receipt);
        // The bridge answers the cycle's check; what happens to it next meets the forward.
        *m_rig->onHealth = [rig = m_rig.get(), bridge] {
            if (bridge == Bridge::NotListening)
                *rig->owner = LoopbackOwnership::NoListener;
            if (bridge == Bridge::NotOurs)
                *rig->owner = LoopbackOwnership::SomeoneElse;
            if (bridge == Bridge::LostItsToken)
                rig->writeToken({});
        };
        QVERIFY(m_rig->nextCycle());

        QCOMPARE(m_rig->stateOf(record.name), expected.state);
        QCOMPARE(m_rig->codeOf(record.name), expected.code);
        const auto output = m_rig->outputOf(record.name);
        if (expected.outputIsText)
            QVERIFY2(errorText(output).contains(expected.output), output.constData());
        else if (expected.output.size() > 100)
            QVERIFY(output == expected.output);
        else
            QCOMPARE(output, expected.output);
        QCOMPARE(forwards(), expected.forwards);
        const auto kept = m_rig->receipt(record.name);
        QCOMPARE(kept ? std::optional(kept->code) : std::nullopt, expected.receiptCode);
        if (kept && !receipt) {
            QVERIFY(kept->data == output);
            QCOMPARE(modeOf(m_rig->receiptPath(record.name)), mode_t(0600));
        }
        // Nothing is forwarded twice: the next cycle leaves everything as it is.
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(forwards(), expected.forwards);
        QCOMPARE(m_rig->stateOf(record.name), expected.state);
    }

    void forwardsKeepTheirMethodBodyAndToken()
    {
        m_rig->bridge.route("GET", QStringLiteral("/projects"), FakeBridge::Reply::json({}));
        auto get = request();
        get.path = QStringLiteral("/projects?limit=5");
        get.method = QStringLiteral("GET");
        get.input = "ignored";
        auto post = request();
        m_rig->put(get);
        m_rig->put(post);
        QVERIFY(m_rig->start());

        const auto projects = m_rig->bridge.requests(QStringLiteral("/projects"));
        QCOMPARE(projects.size(), 1);
        QCOMPARE(projects.first().target, QStringLiteral("/projects?limit=5"));
        QCOMPARE(projects.first().method, QByteArray("GET"));
        QVERIFY(projects.first().body.isEmpty());
        QVERIFY(projects.first().header("content-type").isEmpty());
        const auto submits = m_rig->bridge.requests(QStringLiteral("/queue/submit"));
        QCOMPARE(submits.size(), 1);
        QCOMPARE(submits.first().body, post.input);
        QCOMPARE(submits.first().header("content-type"), QByteArray("application/json"));
        QCOMPARE(submits.first().header("authorization"), QByteArray("Bearer local-secret"));
    }

    void aRefusedPathWaitsUntilItExpires()
    {
        QVERIFY(m_rig->start());
        auto live = request(QStringLiteral("pending"), 30);
        live.path = QStringLiteral("/desktop/click");
        m_rig->put(live);
        QStringList statuses;
        connect(m_rig->host.get(), &CloudBridgeHostController::statusChanged, this,
                [&] { statuses.append(m_rig->host->status()); });
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->stateOf(live.name), QStringLiteral("pending"));
        QVERIFY(statuses.contains(CloudHostText::willRetry + CloudRelayText::directOnly));
        QVERIFY(m_rig->host->running());

        m_rig->store->advance(31s);
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->stateOf(live.name), QStringLiteral("expired"));
        QCOMPARE(m_rig->codeOf(live.name), std::optional<qint64>(408));
        QCOMPARE(m_rig->bridge.count(QStringLiteral("/desktop/click")), 0);
    }

    void aClaimLostToTheClientForwardsNothing()
    {
        QVERIFY(m_rig->start());
        const auto withdrawn = request();
        m_rig->put(withdrawn);
        m_rig->store->competeBeforeNextSave(m_rig->recordID(withdrawn.name), [](CloudRecord &record) {
            record.set("state", QStringLiteral("cancelled"));
        });
        QVERIFY(m_rig->nextCycle());
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->stateOf(withdrawn.name), QStringLiteral("cancelled"));
        QVERIFY(!m_rig->codeOf(withdrawn.name));
        QCOMPARE(forwards(), 0);
        QVERIFY(m_rig->host->hostState().pending.isEmpty());
    }

    void aReplyThatCouldNotBeSavedIsWrittenFromItsReceipt()
    {
        QVERIFY(m_rig->start());
        const auto waiting = request();
        m_rig->put(waiting);
        // The save after the forward fails once.
        m_rig->bridge.route("POST", QStringLiteral("/queue/submit"), [rig = m_rig.get()](const auto &) {
            rig->store->failNext(FakeCloudStore::Operation::SaveRecord,
                                 QuillmarError(QStringLiteral("test"), 1, QStringLiteral("The store is busy.")));
            return FakeBridge::Reply::json({{QStringLiteral("queued"), true}});
        });
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->stateOf(waiting.name), QStringLiteral("running"));
        QVERIFY(m_rig->receipt(waiting.name));
        QCOMPARE(m_rig->host->hostState().pending, QStringList{waiting.name});

        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->stateOf(waiting.name), QStringLiteral("done"));
        QCOMPARE(m_rig->outputOf(waiting.name), QByteArray(R"({"queued":true})"));
        QCOMPARE(forwards(), 1);
    }

    void aReceiptThatCannotBeWrittenEndsAsInterrupted()
    {
        QVERIFY(m_rig->start());
        const auto waiting = request();
        m_rig->put(waiting);
        // A folder in the receipt's place: the file cannot be written.
        QVERIFY(QDir().mkpath(m_rig->receiptPath(waiting.name)));
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->stateOf(waiting.name), QStringLiteral("running"));
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->stateOf(waiting.name), QStringLiteral("done"));
        QCOMPARE(m_rig->codeOf(waiting.name), std::optional<qint64>(409));
        QCOMPARE(forwards(), 1);
    }

    void sixAreHandledPerCycle()
    {
        QVERIFY(m_rig->start());
        QStringList names;
        for (int index = 0; index < 7; ++index) {
            const auto waiting = request();
            m_rig->put(waiting);
            names.append(waiting.name);
        }
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(forwards(), 6);
        // The oldest first; the last waits for the next cycle.
        QCOMPARE(m_rig->stateOf(names.last()), QStringLiteral("pending"));
        QCOMPARE(m_rig->host->hostState().pending, QStringList{names.last()});
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(forwards(), 7);
        QCOMPARE(m_rig->stateOf(names.last()), QStringLiteral("done"));
    }

    void onlyRelayNamesBecomeFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a lower-case UUID") << "request-6f9619ff-8b86-d011-b42d-00c04fc964ff";
        QTest::newRow("a short digest") << "request-abc";
        QTest::newRow("an upper-case digest") << QStringLiteral("request-") + QString(64, QLatin1Char('A'));
        QTest::newRow("a path") << "request-../../pairing-token";
        QTest::newRow("a trailing line feed") << "request-6F9619FF-8B86-D011-B42D-00C04FC964FF\n";
        QTest::newRow("another name") << "host-notes";
    }

    void onlyRelayNamesBecomeFiles()
    {
        QFETCH(QString, name);
        auto odd = request();
        odd.name = name;
        m_rig->put(odd);
        QVERIFY(m_rig->start());
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(m_rig->stateOf(name), QStringLiteral("pending"));
        QCOMPARE(forwards(), 0);
        QVERIFY(m_rig->host->hostState().pending.isEmpty());
        const auto files = QDir(m_rig->relayFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot);
        QCOMPARE(files, (QStringList{QStringLiteral("relay.lock"), QStringLiteral("zone-") + m_rig->zone() + ".json"}));
    }

    void aRecordTheStoreCannotReadDoesNotHoldUpTheRest()
    {
        QVERIFY(m_rig->start());
        const auto unreadable = request();
        const auto readable = request();
        m_rig->put(unreadable);
        m_rig->put(readable);
        m_rig->store->failInChanges(m_rig->recordID(unreadable.name),
                                    QuillmarError(QStringLiteral("test"), 1, QStringLiteral("Corrupt record.")));
        QVERIFY(m_rig->nextCycle());
        QVERIFY(m_rig->host->running());
        QCOMPARE(m_rig->stateOf(readable.name), QStringLiteral("done"));
        QCOMPARE(m_rig->stateOf(unreadable.name), QStringLiteral("pending"));
        QVERIFY(m_rig->host->hostState().pending.isEmpty());
    }

    void oldBodiesAreClearedAfterADay()
    {
        auto answered = request(QStringLiteral("done"));
        answered.output = R"({"ok":true})";
        answered.code = 200;
        auto resubmitted = request(QStringLiteral("cancelled"));
        m_rig->put(answered);
        m_rig->put(resubmitted);
        m_rig->writeReceipt(answered.name, {R"({"ok":true})", 200});
        QVERIFY(m_rig->start());
        QCOMPARE(m_rig->host->hostState().retention.size(), 2);

        // The client sends the cancelled one again; the sweep meets it active and leaves it alone.
        auto again = m_rig->record(resubmitted.name);
        again.set(QStringLiteral("state"), QStringLiteral("pending"));
        again.set(QStringLiteral("expiresAt"), m_rig->store->now().addDays(2));
        valueOf(m_rig->store->backing().saveRecord(again));
        m_rig->store->hiddenFromChanges = [name = resubmitted.name](const CloudRecord &record) {
            return record.recordID().name == name;
        };
        m_rig->store->advance(24h + 1s);
        QVERIFY(m_rig->nextCycle());

        const auto cleared = m_rig->record(answered.name);
        QCOMPARE(cleared.string(QStringLiteral("state")), std::optional(QStringLiteral("done")));
        QCOMPARE(cleared.integer(QStringLiteral("code")), std::optional<qint64>(410));
        QVERIFY(!cleared.contains(QStringLiteral("input")));
        QVERIFY(!cleared.contains(QStringLiteral("output")));
        QVERIFY(!m_rig->receipt(answered.name));
        const auto kept = m_rig->record(resubmitted.name);
        QCOMPARE(kept.string(QStringLiteral("state")), std::optional(QStringLiteral("pending")));
        QVERIFY(kept.contains(QStringLiteral("input")));
        QVERIFY(m_rig->host->hostState().retention.isEmpty());
    }

    void waitingIdsOfRecordsThatAreGoneAreDropped()
    {
        // What an earlier run left for records that no longer exist.
        QDir().mkpath(m_rig->relayFolder());
        RelayHostState left;
        left.pending = {QStringLiteral("request-6F9619FF-8B86-D011-B42D-00C04FC96400")};
        left.retention.insert(QStringLiteral("request-6F9619FF-8B86-D011-B42D-00C04FC96401"),
                              m_rig->store->now().addSecs(-1));
        left.save(m_rig->relayFolder(), m_rig->zone());
        QVERIFY(m_rig->start());
        QVERIFY(m_rig->host->running());
        QVERIFY(m_rig->host->hostState().pending.isEmpty());
        QVERIFY(m_rig->host->hostState().retention.isEmpty());
    }

    void aRelaunchResumesWhereTheLastRunStopped()
    {
        // A long finished history, then seven waiting requests.
        for (int index = 0; index < 120; ++index)
            m_rig->put(request(QStringLiteral("cancelled")));
        QStringList waiting;
        for (int index = 0; index < 7; ++index) {
            const auto next = request();
            m_rig->put(next);
            waiting.append(next.name);
        }
        QVERIFY(m_rig->start());
        QCOMPARE(forwards(), 0);
        QVERIFY(m_rig->nextCycle());
        QCOMPARE(forwards(), 6);
        QVERIFY(runToEnd(m_rig->host->setEnabled(false)).finished);
        QVERIFY(runToEnd(m_rig->host->runEnded()).finished);
        const auto kept = RelayHostState::load(m_rig->relayFolder(), m_rig->zone());
        QCOMPARE(kept.pending, QStringList{waiting.last()});
        QVERIFY(kept.token);
        QCOMPARE(modeOf(RelayHostState::filePath(m_rig->relayFolder(), m_rig->zone())), mode_t(0600));

        // The next launch takes up the last one in its first cycle instead of reading the history again.
        m_rig->host = m_rig->makeHost();
        QVERIFY(m_rig->start());
        QCOMPARE(forwards(), 7);
        QCOMPARE(m_rig->stateOf(waiting.last()), QStringLiteral("done"));
        // The history and the six answered in the last run: their answers came after its last fetch.
        QCOMPARE(m_rig->host->hostState().retention.size(), 126);
    }

    void aQueueRequestSentAgainAfterItsDeadlineReachesTheBridgeOnce()
    {
        QVERIFY(m_rig->start());
        auto polls = std::make_shared<ClientPolls>();
        CloudBridgeTransport client(m_rig->store, ClientPolls::timer(polls));
        FakeBridge::Reply slow = FakeBridge::Reply::json({{QStringLiteral("queued"), true}});
        slow.hold = true;
        m_rig->bridge.route("POST", QStringLiteral("/queue/submit"), slow);
        const auto path = QStringLiteral("/queue/submit");
        const QByteArray body = R"({"id":"q7","text":"hello"})";

        const auto first = startTask(client.send(RelayHostRig::bridgeID, path, body, 30));
        QTRY_COMPARE_WITH_TIMEOUT(polls->sleeping, 1, 30000);
        m_rig->clock.advance(5s);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->bridge.heldCount(), 1, 30000);
        // The bridge takes its time; the client's wait ends first.
        while (!first->finished) {
            const auto woken = polls->woken;
            polls->next();
            QTRY_VERIFY_WITH_TIMEOUT(first->finished || (polls->woken > woken && polls->sleeping == 1), 30000);
        }
        QVERIFY(first->error);
        QCOMPARE(first->error->code(), 504);
        m_rig->bridge.release();
        const auto name = cloudRequestRecordName(path, body);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->stateOf(name), QStringLiteral("done"), 30000);

        // Sent again, it is answered from the first delivery.
        const auto second = runToEnd(client.send(RelayHostRig::bridgeID, path, body, 30));
        QVERIFY2(second.value, qPrintable(second.failureText()));
        QCOMPARE(second.value->body, QByteArray(R"({"queued":true})"));
        QCOMPARE(forwards(), 1);
    }

    void aQueueRequestThatNeverReachedTheBridgeIsDeliveredWhenSentAgain()
    {
        QVERIFY(m_rig->start());
        auto polls = std::make_shared<ClientPolls>();
        CloudBridgeTransport client(m_rig->store, ClientPolls::timer(polls));
        const auto path = QStringLiteral("/queue/submit");
        const QByteArray body = R"({"id":"q8","text":"hello"})";
        m_rig->bridge.route("POST", path, FakeBridge::Reply::json({{QStringLiteral("queued"), true}}));

        const auto first = startTask(client.send(RelayHostRig::bridgeID, path, body, 30));
        QTRY_COMPARE_WITH_TIMEOUT(polls->sleeping, 1, 30000);
        *m_rig->onHealth = [rig = m_rig.get()] { *rig->owner = LoopbackOwnership::NoListener; };
        QVERIFY(m_rig->nextCycle());
        polls->next();
        QTRY_VERIFY_WITH_TIMEOUT(first->finished, 30000);
        QVERIFY(first->error);
        QCOMPARE(first->error->code(), 408);
        QCOMPARE(forwards(), 0);

        *m_rig->owner = LoopbackOwnership::Ours;
        const auto second = startTask(client.send(RelayHostRig::bridgeID, path, body, 30));
        QTRY_COMPARE_WITH_TIMEOUT(polls->sleeping, 1, 30000);
        QVERIFY(m_rig->nextCycle());
        polls->next();
        QTRY_VERIFY_WITH_TIMEOUT(second->finished, 30000);
        QVERIFY2(second->value, qPrintable(second->failureText()));
        QCOMPARE(second->value->status, 200);
        QCOMPARE(forwards(), 1);
    }

    void turningHostingOffLetsAClaimedForwardFinish()
    {
        QVERIFY(m_rig->start());
        FakeBridge::Reply slow = FakeBridge::Reply::json({{QStringLiteral("queued"), true}});
        slow.hold = true;
        m_rig->bridge.route("POST", QStringLiteral("/queue/submit"), slow);
        const auto claimed = request();
        const auto unclaimed = request();
        m_rig->put(claimed);
        m_rig->clock.advance(5s);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->bridge.heldCount(), 1, 30000);
        m_rig->put(unclaimed);

        const auto off = startTask(m_rig->host->setEnabled(false));
        QTRY_VERIFY_WITH_TIMEOUT(off->finished, 30000);
        QCOMPARE(m_rig->host->status(), CloudHostText::off);
        QVERIFY(m_rig->host->isHosting());
        m_rig->bridge.release();
        QVERIFY(runToEnd(m_rig->host->runEnded()).finished);
        // The forward the bridge got ends with its real outcome; the next request waits untouched.
        QCOMPARE(m_rig->stateOf(claimed.name), QStringLiteral("done"));
        QCOMPARE(m_rig->outputOf(claimed.name), QByteArray(R"({"queued":true})"));
        QCOMPARE(m_rig->stateOf(unclaimed.name), QStringLiteral("pending"));
        QCOMPARE(m_rig->host->status(), CloudHostText::off);
    }
};

QUILLMAR_TEST(CloudBridgeHostRequestsTest)
#include "CloudBridgeHostRequestsTest.moc"
