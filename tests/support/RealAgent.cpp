#include "RealAgent.h"

#include "StandInClient.h"

#include <QTest>

bool RealAgent::startBridge(StandInBridge &bridge, std::source_location where)
{
    QString whyMissing;
    const auto codex = StandInBridge::realAgentProgram(&whyMissing);
    if (codex.isEmpty()) {
        QTest::qSkip(qPrintable(whyMissing), where.file_name(), int(where.line()));
        return false;
    }
    if (!bridge.startWithRealAgent(codex)) {
        QTest::qFail(qPrintable(QStringLiteral("The stand-in bridge did not start with codex: ") + bridge.output()),
                     where.file_name(), int(where.line()));
        return false;
    }
    return true;
}

std::unique_ptr<Remote> RealAgent::connectedClient(const QString &profile, int bound, std::source_location where)
{
    auto client = standInClient(profile, bridge);
    if (!QTest::qWaitFor([&] { return client->connected(); }, bound)) {
        QTest::qFail(qPrintable(QStringLiteral("The client did not connect: ") + client->connectionMessage()),
                     where.file_name(), int(where.line()));
        return nullptr;
    }
    return client;
}
