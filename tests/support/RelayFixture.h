#pragma once

#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/RelayServerSettings.h"
#include "Core/Clock.h"
#include "PostgresFixture.h"
#include "StandInBridge.h"

#include <memory>
#include <source_location>

class Remote;

// The relay's pauses (the host's 5 seconds, the client's 2) pass this many times faster on a real server.
inline constexpr int relaySpeedUp = 20;

class QuickClock : public Clock
{
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token = {}) override
    {
        return Clock::sleep(duration / relaySpeedUp, std::move(token));
    }
};

RelayTimer quickTimer();

// A relay host in front of a running stand-in bridge, keeping its state in the bridge's folder.
CloudBridgeHostController::Options standInHostOptions(const StandInBridge &bridge, CloudBridgeTransport &relay,
                                                      Clock &clock);

// A relay host in front of a running stand-in bridge, on a connection of its own to the relay server.
struct StandInRelayHost
{
    StandInRelayHost(const StandInBridge &bridge, const RelayServerSettings &settings);

    // Enables the host; whether it runs within the bound.
    bool start(int bound);

    QuickClock clock;
    CloudBridgeTransport relay;
    CloudBridgeHostController host;
};

// Starts the fixture for a test class; false (after skipping or failing the current test) when it cannot.
bool startPostgres(std::unique_ptr<PostgresFixture> &fixture, const char *file, int line);

// A test class's relay server (a private PostgreSQL one, started by the first test that needs it) and,
// per test, the stand-in bridge hosted on it, as another computer would reach it.
class RelayFixture
{
public:
    // The server; false (after skipping or failing the current test) when it cannot run.
    bool startServer(std::source_location where = std::source_location::current());
    // The server, and the stand-in bridge behind a relay host of its own that runs within `bound`.
    bool startHostedBridge(int bound, std::source_location where = std::source_location::current());

    // The settings of the server's first role.
    RelayServerSettings settings() const;
    StandInBridge &bridge() { return *m_bridge; }
    CloudBridgeHostController &host() { return m_hosting->host; }

    // Relayed requests of every client go through the server with these settings, with quick pauses;
    // `consented`: the user has agreed to carry commands through the relay.
    static void routeClients(const RelayServerSettings &settings, bool consented = true);
    // The client's reconnects and relay polls come quickly.
    static void quicken(Remote &client);

    // After each test: the host, the bridge and the clients' route go.
    void cleanup();
    // After the test class: the server goes.
    void stop() { m_postgres.reset(); }

private:
    std::unique_ptr<PostgresFixture> m_postgres;
    std::unique_ptr<StandInBridge> m_bridge;
    std::unique_ptr<StandInRelayHost> m_hosting;
};
