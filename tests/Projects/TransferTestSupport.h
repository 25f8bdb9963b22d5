#pragma once

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>
#include <memory>

// A fleet of two machines, each a client of its own scripted bridge, both connected at build 60.
struct TwoMachines
{
    TwoMachines() : fleet(std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>()))
    {
        fleet->addProfile();
        sourceID = fleet->profiles().at(0).id;
        destinationID = fleet->profiles().at(1).id;
        attach(source(), sourceBridge);
        attach(destination(), destinationBridge);
    }

    static void attach(Remote *client, FakeBridge &bridge)
    {
        client->setEndpoint(bridge.endpoint());
        client->setToken(QStringLiteral("token"));
        client->setBridgeBuild(QStringLiteral("60"));
        setConnected(client, true);
        bridge.route("GET", QStringLiteral("/projects"), FakeBridge::Reply::json({{"projects", QJsonArray()}}));
    }

    static void setConnected(Remote *client, bool connected)
    {
        client->connectionStateChanged(connected ? BridgeConnectionDriver::State::connected()
                                                 : BridgeConnectionDriver::State::disconnected());
    }

    Remote *source() const { return fleet->session(sourceID); }
    Remote *destination() const { return fleet->session(destinationID); }

    HostedProject project(const QString &group = QStringLiteral("Personal")) const
    {
        Project site;
        site.id = QStringLiteral("p1");
        site.name = QStringLiteral("Site");
        site.path = QStringLiteral("/home/ana/Projects/Site");
        site.kind = QStringLiteral("folder");
        site.group = group;
        return {site, sourceID};
    }

    FakeBridge sourceBridge;
    FakeBridge destinationBridge;
    std::unique_ptr<BridgeFleet> fleet;
    QString sourceID;
    QString destinationID;
};

// The "action" of a POST body, or "poll" and "ticket" for the GET forms.
inline QString transferForm(const FakeBridge::Request &request)
{
    if (request.method == "POST")
        return request.json().value(QStringLiteral("action")).toString();
    return QUrlQuery(request.query()).hasQueryItem(QStringLiteral("ticket")) ? QStringLiteral("ticket")
                                                                             : QStringLiteral("poll");
}
