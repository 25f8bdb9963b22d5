#include "BridgeClient/Remote.h"
#include "ClientTestSupport.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/CloudStore.h"
#include "FakeBridge.h"
#include "Platform/LoopbackOwnership.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <unistd.h>

Q_DECLARE_METATYPE(std::optional<QJsonObject>)
Q_DECLARE_METATYPE(FakeBridge::Reply)
Q_DECLARE_METATYPE(LoopbackOwnership)

namespace {
const QString refusedSentence =
    QStringLiteral("Use an HTTPS Tailscale address, or http://127.0.0.1:19876 on this computer.");
const QString rejectedSentence = QStringLiteral("Connection rejected. Check the address, pairing token and bridge.");
const QString hostUUID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A socket-table line as the kernel writes it: slot, local, remote, state, queues, timer, retransmits, uid.
QString tableLine(const QString &local, const char *state, uint uid)
{
    return QStringLiteral("   0: %1 00000000:0000 %2 00000000:00000000 00:00000000 00000000 %3        0 4242 1\n")
        .arg(local, QLatin1String(state))
        .arg(uid);
}
} // namespace

class TransportTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeBridge> m_bridge;
    std::unique_ptr<Remote> m_remote;

    // A client of the fake bridge with a token.
    Remote &client()
    {
        m_remote = std::make_unique<Remote>(QStringLiteral("pairing"));
        m_remote->setEndpoint(m_bridge->endpoint());
        m_remote->setToken(QStringLiteral("secret"));
        return *m_remote;
    }

    QString urlOrRefusal(Remote &remote, const QString &path)
    {
        try {
            return remote.urlRequest(path).request.url().toString();
        } catch (const QuillmarError &error) {
            return QStringLiteral("refused: ") + error.localizedDescription();
        }
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_bridge = std::make_unique<FakeBridge>();
        CloudBridgeTransport::replaceShared(nullptr);
    }

    void cleanup()
    {
        m_remote.reset();
        m_bridge.reset();
        CloudBridgeTransport::replaceShared(nullptr);
    }

    void endpointRules_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("url"); // of "/health"; empty when refused

        // PORT stands for the fake bridge's port, known only once the test runs.
        QTest::newRow("loopback address") << "http://127.0.0.1:PORT"
                                          << "http://127.0.0.1:PORT/health";
        QTest::newRow("loopback with trailing slash") << "http://127.0.0.1:PORT/"
                                                      << "http://127.0.0.1:PORT/health";
        QTest::newRow("localhost") << "http://localhost:PORT"
                                   << "http://localhost:PORT/health";
        QTest::newRow("https host") << "https://mac.tail1234.ts.net"
                                    << "https://mac.tail1234.ts.net/health";
        QTest::newRow("https with slash gives one slash") << "https://mac.tail1234.ts.net:8443/"
                                                          << "https://mac.tail1234.ts.net:8443/health";

        QTest::newRow("plain http to a private address") << "http://192.168.1.5:19876"
                                                         << "";
        QTest::newRow("plain http to IPv6 loopback") << "http://[::1]:PORT"
                                                     << "";
        QTest::newRow("loopback name in capitals") << "http://LOCALHOST:PORT"
                                                   << "";
        QTest::newRow("other scheme") << "ftp://mac.tail1234.ts.net"
                                      << "";
        QTest::newRow("no scheme") << "mac.tail1234.ts.net"
                                   << "";
        QTest::newRow("no host") << "https://"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("path") << "https://mac.tail1234.ts.net/bridge"
                              << "";
        QTest::newRow("user") << "https://me@mac.tail1234.ts.net"
                              << "";
        QTest::newRow("password") << "https://me:pw@mac.tail1234.ts.net"
                                  << "";
        QTest::newRow("query") << "https://mac.tail1234.ts.net?x=1"
                               << "";
        QTest::newRow("fragment") << "https://mac.tail1234.ts.net#top"
                                  << "";
    }

    void endpointRules()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, url);
        const auto port = QString::number(m_bridge->port());
        endpoint.replace(QStringLiteral("PORT"), port);
        url.replace(QStringLiteral("PORT"), port);
        Remote remote(QStringLiteral("pairing"));
        remote.setEndpoint(endpoint);
        QCOMPARE(urlOrRefusal(remote, QStringLiteral("/health")),
                 url.isEmpty() ? QStringLiteral("refused: ") + refusedSentence : url);
    }

    void refusedEndpointSendsNothing()
    {
        Remote remote(QStringLiteral("pairing"));
        remote.setEndpoint(QStringLiteral("http://192.168.1.5:%1").arg(m_bridge->port()));
        const auto outcome = runToEnd(remote.request(QStringLiteral("/health")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->localizedDescription(), refusedSentence);
        QCOMPARE(outcome.error->code(), 1);
        QCOMPARE(m_bridge->requests().size(), 0);
    }

    void defaultTimeouts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QJsonObject>>("body");
        QTest::addColumn<double>("seconds");

        const std::optional<QJsonObject> none;
        QTest::newRow("health") << "/health" << none << 15.0;
        QTest::newRow("health with a query") << "/health?probe=1" << none << 15.0;
        QTest::newRow("events") << "/events?after=4&snapshot=1" << none << 60.0;
        QTest::newRow("settings read") << "/settings" << none << 8.0;
        QTest::newRow("settings write") << "/settings" << std::optional(object(R"({"name":"x"})")) << 110.0;
        QTest::newRow("settings with a query") << "/settings?x=1" << none << 35.0;
        QTest::newRow("read-only method") << "/rpc" << std::optional(object(R"({"method":"thread/list"})")) << 35.0;
        QTest::newRow("last read-only method") << "/rpc" << std::optional(object(R"({"method":"model/list"})")) << 35.0;
        QTest::newRow("other method") << "/rpc" << std::optional(object(R"({"method":"thread/start"})")) << 110.0;
        QTest::newRow("method missing") << "/rpc" << std::optional(object(R"({"params":{}})")) << 110.0;
        QTest::newRow("method not text") << "/rpc" << std::optional(object(R"({"method":7})")) << 110.0;
        QTest::newRow("empty body") << "/rpc" << std::optional(QJsonObject()) << 110.0;
        QTest::newRow("rpc with a query")
            << "/rpc?x=1" << std::optional(object(R"({"method":"thread/list"})")) << 110.0;
        QTest::newRow("other read") << "/projects" << none << 35.0;
        QTest::newRow("other write") << "/projects" << std::optional(QJsonObject()) << 110.0;
    }

    void defaultTimeouts()
    {
        QFETCH(QString, path);
        QFETCH(std::optional<QJsonObject>, body);
        QFETCH(double, seconds);
        QCOMPARE(requestTimeout(path, body), seconds);
    }

    void builtRequestShape()
    {
        auto &remote = client();
        auto get = remote.urlRequest(QStringLiteral("/projects"));
        QCOMPARE(get.method, QByteArray("GET"));
        QVERIFY(get.body.isEmpty());
        QVERIFY(!get.request.header(QNetworkRequest::ContentTypeHeader).isValid());
        QCOMPARE(get.request.transferTimeout(), 100000);

        auto post = remote.urlRequest(QStringLiteral("/rpc"), object(R"({"method":"thread/start"})"));
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(QJsonDocument::fromJson(post.body).object(), object(R"({"method":"thread/start"})"));
        QCOMPARE(post.request.header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("application/json"));
    }

    void requestsCarryTrimmedToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("plain") << "secret" << QByteArray("Bearer secret");
        QTest::newRow("white space and line breaks at the ends") << " \tsecret\n" << QByteArray("Bearer secret");
        QTest::newRow("empty token still names the scheme") << "" << QByteArray("Bearer");
    }

    void requestsCarryTrimmedToken()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, authorization);
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json({{"online", true}}));
        auto &remote = client();
        remote.setToken(token);
        const auto outcome = runToEnd(remote.request(QStringLiteral("/health")));
        QVERIFY(outcome.value);
        QCOMPARE(m_bridge->requests(QStringLiteral("/health")).value(0).header("Authorization"), authorization);
    }

    void postAndGetOnTheWire()
    {
        m_bridge->route("POST", QStringLiteral("/rpc"), FakeBridge::Reply::json({{"data", QJsonArray{1, 2}}}));
        m_bridge->route("GET", QStringLiteral("/projects"), FakeBridge::Reply::json({{"projects", QJsonArray()}}));
        auto &remote = client();

        const auto result = runToEnd(remote.rpc(QStringLiteral("thread/list"), object(R"({"limit":5})")));
        QVERIFY(result.value);
        QCOMPARE(*result.value, object(R"({"data":[1,2]})"));
        const auto post = m_bridge->requests(QStringLiteral("/rpc")).value(0);
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(post.json(), object(R"({"method":"thread/list","params":{"limit":5}})"));

        QVERIFY(runToEnd(remote.request(QStringLiteral("/projects"))).value);
        const auto get = m_bridge->requests(QStringLiteral("/projects")).value(0);
        QCOMPARE(get.method, QByteArray("GET"));
        QVERIFY(get.body.isEmpty());
        QVERIFY(get.header("Content-Type").isEmpty());
    }

    void replyMapping_data()
    {
        QTest::addColumn<FakeBridge::Reply>("reply");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code"); // 0: success
        QTest::addColumn<QString>("text");

        const auto raw = [](int status, QByteArray body) {
            FakeBridge::Reply reply;
            reply.status = status;
            reply.body = std::move(body);
            return reply;
        };
        const QString quillmar = QStringLiteral("Quillmar");
        const QString json = QStringLiteral("JSON");
        const QString unreadable = QStringLiteral("The data couldn't be read because it isn't in the correct format.");
        QTest::newRow("success") << FakeBridge::Reply::json({{"ok", true}}) << quillmar << 0 << R"({"ok":true})";
        QTest::newRow("no content is success") << raw(204, "") << quillmar << 0 << "{}";
        // A success whose body is not a JSON object is not read as an empty one.
        QTest::newRow("success without JSON") << raw(200, "<html>") << json << 3840 << unreadable;
        QTest::newRow("success with an array") << raw(200, "[1,2]") << json << 3840 << unreadable;
        QTest::newRow("success with an empty body") << raw(200, "") << json << 3840 << unreadable;
        QTest::newRow("refusal with the bridge's text")
            << FakeBridge::Reply::error(401, QStringLiteral("Pair this device again.")) << quillmar << 401
            << "Pair this device again.";
        QTest::newRow("refusal with an empty body") << raw(401, "") << quillmar << 401 << rejectedSentence;
        QTest::newRow("refusal with empty text")
            << FakeBridge::Reply::error(403, QString()) << quillmar << 403 << rejectedSentence;
        QTest::newRow("refusal with text of another type")
            << raw(409, R"({"error":5})") << quillmar << 409 << rejectedSentence;
        QTest::newRow("server failure without JSON")
            << raw(500, "Internal error") << quillmar << 500 << rejectedSentence;
    }

    void replyMapping()
    {
        QFETCH(FakeBridge::Reply, reply);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, text);
        m_bridge->route("GET", QStringLiteral("/projects"), reply);
        const auto outcome = runToEnd(client().request(QStringLiteral("/projects")));
        if (code == 0) {
            QVERIFY(outcome.value);
            QCOMPARE(*outcome.value, QJsonDocument::fromJson(text.toUtf8()).object());
            return;
        }
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->domain(), domain);
        QCOMPARE(outcome.error->code(), code);
        QCOMPARE(outcome.error->localizedDescription(), text);
    }

    void explicitTimeoutWins_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("health") << "/health";
        QTest::newRow("ordinary read") << "/projects";
    }

    void explicitTimeoutWins()
    {
        QFETCH(QString, path);
        FakeBridge::Reply slow = FakeBridge::Reply::json({{"online", true}});
        slow.hold = true;
        m_bridge->route("GET", path, slow);
        const auto outcome = runToEnd(client().request(path, std::nullopt, 0.3));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->localizedDescription(), QStringLiteral("The request timed out."));
        QVERIFY(outcome.error->code() < 0);
    }

    void unreachableBridgeFailsWithoutAnHttpCode()
    {
        auto &remote = client();
        m_bridge->stop();
        const auto outcome = runToEnd(remote.request(QStringLiteral("/health")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->localizedDescription(), QStringLiteral("Could not connect to the server."));
        QVERIFY(outcome.error->code() < 0);
    }

    void cancellationAbortsTheRequest()
    {
        FakeBridge::Reply held = FakeBridge::Reply::json({});
        held.hold = true;
        m_bridge->route("GET", QStringLiteral("/projects"), held);
        auto &remote = client();
        CancellationToken cancel;
        QTimer::singleShot(50, [cancel] { cancel.cancel(); });
        const auto outcome = runToEnd(remote.request(QStringLiteral("/projects"), std::nullopt, std::nullopt, cancel));
        QVERIFY(outcome.cancelled);
    }

    void cloudHostIDs_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("hostID"); // empty: none

        QTest::newRow("host id lower-cased") << "icloud://" + hostUUID << hostUUID.toLower();
        QTest::newRow("lower-case host") << "icloud://" + hostUUID.toLower() << hostUUID.toLower();
        QTest::newRow("not a UUID") << "icloud://my-mac"
                                    << "";
        QTest::newRow("braced UUID") << "icloud://{" + hostUUID + "}"
                                     << "";
        QTest::newRow("path") << "icloud://" + hostUUID + "/x"
                              << "";
        QTest::newRow("trailing slash") << "icloud://" + hostUUID + "/"
                                        << "";
        QTest::newRow("query") << "icloud://" + hostUUID + "?a=1"
                               << "";
        QTest::newRow("fragment") << "icloud://" + hostUUID + "#a"
                                  << "";
        QTest::newRow("user") << "icloud://me@" + hostUUID << "";
        QTest::newRow("other scheme") << "https://" + hostUUID << "";
        QTest::newRow("direct endpoint") << "http://127.0.0.1:19876"
                                         << "";
    }

    void cloudHostIDs()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, hostID);
        QCOMPARE(cloudHostID(endpoint).value_or(QString()), hostID);
    }

    void relayNeedsConsentAndSendsNothingWithout()
    {
        auto transport = std::make_unique<FakeCloudTransport>();
        const auto calls = transport->calls;
        CloudBridgeTransport::replaceShared(std::move(transport));
        Remote remote(QStringLiteral("pairing"));
        remote.setEndpoint("icloud://" + hostUUID);

        const auto outcome = runToEnd(remote.request(QStringLiteral("/health")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->domain(), QStringLiteral("Quillmar Relay"));
        QCOMPARE(outcome.error->code(), 1);
        QCOMPARE(outcome.error->localizedDescription(),
                 QStringLiteral("Review and enable the relay connection in Bridges first."));
        QVERIFY(calls->isEmpty());

        UserDefaults::standard().setBool(cloudClientConsentKey, false);
        QVERIFY(runToEnd(remote.request(QStringLiteral("/health"))).error);
        QVERIFY(calls->isEmpty());
    }

    void relayCarriesTheRequest()
    {
        auto transport = std::make_unique<FakeCloudTransport>();
        const auto calls = transport->calls;
        transport->replies->append({R"({"online":true})", 200});
        transport->replies->append({"not json", 201});
        CloudBridgeTransport::replaceShared(std::move(transport));
        UserDefaults::standard().setBool(cloudClientConsentKey, true);
        Remote remote(QStringLiteral("pairing"));
        remote.setEndpoint("icloud://" + hostUUID);
        remote.setToken(QStringLiteral("secret"));

        const auto health = runToEnd(remote.request(QStringLiteral("/health?x=1")));
        QVERIFY(health.value);
        QCOMPARE(*health.value, object(R"({"online":true})"));
        // A relayed success whose body is no JSON object is as unreadable as a direct one.
        const auto posted = runToEnd(remote.request(QStringLiteral("/rpc"), object(R"({"b":1,"a":{"d":2,"c":3}})"), 7));
        QVERIFY(posted.error);
        QCOMPARE(posted.error->localizedDescription(),
                 QStringLiteral("The data couldn't be read because it isn't in the correct format."));

        QCOMPARE(calls->size(), 2);
        QCOMPARE(calls->at(0).hostID, hostUUID.toLower());
        QCOMPARE(calls->at(0).path, QStringLiteral("/health?x=1"));
        QVERIFY(!calls->at(0).body);
        QCOMPARE(calls->at(0).timeout, 110.0);
        QCOMPARE(calls->at(1).body.value_or(QByteArray()), QByteArray(R"({"a":{"c":3,"d":2},"b":1})"));
        QCOMPARE(calls->at(1).timeout, 7.0);
    }

    void relayRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("without text") << QByteArray("{}") << 409 << "The host computer rejected this request.";
        QTest::newRow("with the bridge's text") << QByteArray(R"({"error":"Busy."})") << 409 << "Busy.";
        QTest::newRow("not JSON") << QByteArray("oops") << 502 << "The host computer rejected this request.";
    }

    void relayRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, text);
        auto transport = std::make_unique<FakeCloudTransport>();
        transport->replies->append({body, status});
        CloudBridgeTransport::replaceShared(std::move(transport));
        UserDefaults::standard().setBool(cloudClientConsentKey, true);
        Remote remote(QStringLiteral("pairing"));
        remote.setEndpoint("icloud://" + hostUUID);

        const auto outcome = runToEnd(remote.request(QStringLiteral("/projects")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->domain(), QStringLiteral("Quillmar Relay"));
        QCOMPARE(outcome.error->code(), status);
        QCOMPARE(outcome.error->localizedDescription(), text);
    }

    // The relay's store failure reaches the client as it is: here, a host that never published a zone.
    void relayToAnUnknownHostFailsWithTheStoresError()
    {
        UserDefaults::standard().setBool(cloudClientConsentKey, true);
        Remote remote(QStringLiteral("pairing"));
        remote.setEndpoint("icloud://" + hostUUID);
        const auto outcome = runToEnd(remote.request(QStringLiteral("/health")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->domain(), cloudStoreErrorDomain);
        QCOMPARE(outcome.error->code(), int(CloudStoreErrorCode::ZoneNotFound));
    }

    void directOnlyRequestsRefuseTheRelay()
    {
        UserDefaults::standard().setBool(cloudClientConsentKey, true);
        Remote remote(QStringLiteral("pairing"));
        remote.setEndpoint("icloud://" + hostUUID);
        QCOMPARE(
            urlOrRefusal(remote, QStringLiteral("/downloads/file/1")),
            QStringLiteral("refused: Use a direct Tailscale bridge profile for this browser or download operation."));
    }

    void runReportingErrorsShowsFailuresButNotCancellations()
    {
        Remote remote(QStringLiteral("pairing"));
        runToEnd(remote.runReportingErrors([]() -> QCoro::Task<void> {
            throw bridgeError(QStringLiteral("The project could not be created."));
            co_return;
        }));
        QCOMPARE(remote.error(), QStringLiteral("The project could not be created."));

        runToEnd(remote.runReportingErrors([]() -> QCoro::Task<void> {
            throw CancellationError();
            co_return;
        }));
        runToEnd(remote.runReportingErrors([]() -> QCoro::Task<void> { co_return; }));
        QCOMPARE(remote.error(), QStringLiteral("The project could not be created."));
    }

    void loopbackOwnership_data()
    {
        QTest::addColumn<QString>("tcp");
        QTest::addColumn<QString>("tcp6");
        QTest::addColumn<QString>("host");
        QTest::addColumn<LoopbackOwnership>("expected");

        const uint me = getuid();
        const uint other = me + 1;
        const QString v4 = QStringLiteral("127.0.0.1");
        const QString name = QStringLiteral("localhost");
        const auto ipv6Loopback = QStringLiteral("00000000000000000000000001000000:4D54");
        // Port 0x4D54 = 19796.
        QTest::newRow("ours on 127.0.0.1")
            << tableLine("0100007F:4D54", "0A", me) << "" << v4 << LoopbackOwnership::Ours;
        QTest::newRow("another user's on 127.0.0.1")
            << tableLine("0100007F:4D54", "0A", other) << "" << v4 << LoopbackOwnership::SomeoneElse;
        QTest::newRow("another user's on the wildcard")
            << tableLine("00000000:4D54", "0A", other) << "" << v4 << LoopbackOwnership::SomeoneElse;
        QTest::newRow("127.0.0.2 takes no connection to 127.0.0.1")
            << tableLine("0200007F:4D54", "0A", other) << "" << v4 << LoopbackOwnership::NoListener;
        QTest::newRow("another address only")
            << tableLine("0500000A:4D54", "0A", other) << "" << v4 << LoopbackOwnership::NoListener;
        QTest::newRow("connected, not listening")
            << tableLine("0100007F:4D54", "01", other) << "" << v4 << LoopbackOwnership::NoListener;
        QTest::newRow("another port") << tableLine("0100007F:4D55", "0A", other) << "" << v4
                                      << LoopbackOwnership::NoListener;
        QTest::newRow("::1 takes no connection to 127.0.0.1")
            << "" << tableLine(ipv6Loopback, "0A", other) << v4 << LoopbackOwnership::NoListener;
        QTest::newRow("::1 takes connections to localhost")
            << tableLine("0100007F:4D54", "0A", me) << tableLine(ipv6Loopback, "0A", other) << name
            << LoopbackOwnership::SomeoneElse;
        QTest::newRow("another user's on mapped 127.0.0.1")
            << "" << tableLine("0000000000000000FFFF00000100007F:4D54", "0A", other) << v4
            << LoopbackOwnership::SomeoneElse;
        QTest::newRow("ours on IPv6, another user's on IPv4")
            << tableLine("0100007F:4D54", "0A", other) << tableLine("00000000000000000000000000000000:4D54", "0A", me)
            << v4 << LoopbackOwnership::SomeoneElse;
        QTest::newRow("ours on both") << tableLine("0100007F:4D54", "0A", me) << tableLine(ipv6Loopback, "0A", me)
                                      << name << LoopbackOwnership::Ours;
        QTest::newRow("garbage lines") << "nonsense\n0: zz:yy\n"
                                       << "::\n"
                                       << v4 << LoopbackOwnership::NoListener;
        QTest::newRow("nothing") << ""
                                 << "" << name << LoopbackOwnership::NoListener;
    }

    void loopbackOwnership()
    {
        QFETCH(QString, tcp);
        QFETCH(QString, tcp6);
        QFETCH(QString, host);
        QFETCH(LoopbackOwnership, expected);
        QTemporaryDir tables;
        const QString header = QStringLiteral("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                                              "retrnsmt   uid  timeout inode\n");
        for (const auto &[name, lines] : {std::pair{"tcp", tcp}, std::pair{"tcp6", tcp6}}) {
            QFile file(tables.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write((header + lines).toLatin1());
        }
        QCOMPARE(::loopbackOwnership(19796, host, getuid(), tables.filePath(QStringLiteral("tcp")),
                                     tables.filePath(QStringLiteral("tcp6"))),
                 expected);
    }

    void ownLoopbackListenerIsRecognised()
    {
        const auto host = QStringLiteral("127.0.0.1");
        QCOMPARE(::loopbackOwnership(m_bridge->port(), host, getuid()), LoopbackOwnership::Ours);
        QCOMPARE(::loopbackOwnership(m_bridge->port(), host, getuid() + 1), LoopbackOwnership::SomeoneElse);
        m_bridge->stop();
        QCOMPARE(::loopbackOwnership(m_bridge->port(), host, getuid()), LoopbackOwnership::NoListener);
    }
};

QUILLMAR_TEST(TransportTest)
#include "TransportTest.moc"
