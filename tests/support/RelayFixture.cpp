#include "RelayFixture.h"

#include "BridgeClient/RelayRoute.h"
#include "BridgeClient/Remote.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"

#include <QTest>

RelayTimer quickTimer()
{
    auto timer = RelayTimer::monotonic();
    timer.sleep = [](std::chrono::milliseconds duration, CancellationToken token) {
        return sleepFor(duration / relaySpeedUp, std::move(token));
    };
    return timer;
}

CloudBridgeHostController::Options standInHostOptions(const StandInBridge &bridge, CloudBridgeTransport &relay,
                                                      Clock &clock)
{
    CloudBridgeHostController::Options options;
    options.transport = &relay;
    options.clock = &clock;
    options.port = bridge.port();
    options.stateFilePath = [folder = bridge.stateFolder()](const QString &name) {
        return folder + name.mid(QStringLiteral(".state").size());
    };
    return options;
}

StandInRelayHost::StandInRelayHost(const StandInBridge &bridge, const RelayServerSettings &settings)
    : relay(std::make_shared<PostgresCloudStore>(settings), quickTimer()),
      host(standInHostOptions(bridge, relay, clock))
{}

bool StandInRelayHost::start(int bound)
{
    return runToEnd(host.setEnabled(true)).finished && QTest::qWaitFor([this] { return host.running(); }, bound);
}

bool startPostgres(std::unique_ptr<PostgresFixture> &fixture, const char *file, int line)
{
    if (!fixture) {
        fixture = std::make_unique<PostgresFixture>();
        if (PostgresFixture::missingReason().isEmpty())
            fixture->start();
    }
    if (const auto missing = PostgresFixture::missingReason(); !missing.isEmpty()) {
        QTest::qSkip(qPrintable(missing), file, line);
        return false;
    }
    if (!fixture->isRunning()) {
        QTest::qFail(qPrintable(QStringLiteral("The PostgreSQL fixture did not start: ") + fixture->error()), file,
                     line);
        return false;
    }
    return true;
}

bool RelayFixture::startServer(std::source_location where)
{
    return startPostgres(m_postgres, where.file_name(), int(where.line()));
}

bool RelayFixture::startHostedBridge(int bound, std::source_location where)
{
    const auto file = where.file_name();
    const int line = int(where.line());
    if (!StandInBridge::isAvailable()) {
        QTest::qSkip("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.", file, line);
        return false;
    }
    if (!startPostgres(m_postgres, file, line))
        return false;
    m_bridge = std::make_unique<StandInBridge>();
    if (!m_bridge->start()) {
        QTest::qFail(qPrintable(QStringLiteral("The stand-in bridge did not start: ") + m_bridge->output()), file,
                     line);
        return false;
    }
    m_hosting = std::make_unique<StandInRelayHost>(*m_bridge, settings());
    if (!m_hosting->start(bound)) {
        QTest::qFail("The relay host in front of the stand-in bridge did not start.", file, line);
        return false;
    }
    return true;
}

RelayServerSettings RelayFixture::settings() const
{
    return m_postgres->settings(PostgresFixture::firstRole);
}

void RelayFixture::routeClients(const RelayServerSettings &settings, bool consented)
{
    CloudBridgeTransport::replaceShared(
        std::make_unique<CloudBridgeTransport>(std::make_shared<PostgresCloudStore>(settings), quickTimer()));
    if (consented)
        UserDefaults::standard().setBool(cloudClientConsentKey, true);
}

void RelayFixture::quicken(Remote &client)
{
    client.connectionDelay = [](int) { return 0.2; };
    client.relayPollPause = 0.1;
}

void RelayFixture::cleanup()
{
    m_hosting.reset();
    m_bridge.reset();
    CloudBridgeTransport::replaceShared(nullptr);
}
