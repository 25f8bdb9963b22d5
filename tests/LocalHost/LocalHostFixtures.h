#pragma once

#include "Core/QuillmarError.h"
#include "FakeBridge.h"
#include "LocalHost/LocalBridgeController.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace LocalHostFixtures {

template <typename T> using Finished = Outcome<T>;

// Runs the task to its end and keeps its value or its failure; one that did not end has failed.
template <typename T> Finished<T> finish(QCoro::Task<T> task)
{
    auto outcome = runToEnd(std::move(task));
    if (!outcome.finished)
        outcome.failure = std::make_exception_ptr(std::runtime_error("The task did not finish in time."));
    return outcome;
}

template <typename Error> bool failedWith(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const Error &) {
        return true;
    } catch (...) {
        return false;
    }
}

inline bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(content);
    file.close();
    return permissions ? file.setPermissions(permissions) : true;
}

// A loopback port nothing listens on now (never the bridge's own).
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline QJsonObject healthReply(const QString &build = QStringLiteral("62"),
                               const QString &bridgeID = QStringLiteral("bridge-1"))
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Quillmar")},
                       {QStringLiteral("bridgeID"), bridgeID},
                       {QStringLiteral("build"), build},
                       {QStringLiteral("online"), true}};
}

// A host folder below the test's data folder, with its own state folder.
inline HostLayout testLayout()
{
    HostLayout layout;
    layout.home = QDir::cleanPath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillmar/Host"));
    return layout;
}

struct ControllerSetup
{
    quint16 port = 0;
    LocalBridgeController::Launcher launcher = [] {};
    LocalBridgeController::ProcessProbe processAlive;
    LocalBridgeController::PortOwnerProbe portOwner;
    LocalBridgeController::Transport transport;
    HostLayout layout = testLayout();
    std::chrono::milliseconds pollInterval = 5ms;
    Clock *clock = nullptr;
    int restartAttempts = 5;
};

// A controller without its status loop, on the fake bridge's port and the test's host folder.
inline std::unique_ptr<LocalBridgeController> makeController(ControllerSetup setup)
{
    LocalBridgeController::Options options;
    options.preferences = &UserDefaults::standard();
    options.monitoring = false;
    options.port = setup.port;
    options.launcher = std::move(setup.launcher);
    options.processAlive = std::move(setup.processAlive);
    options.portOwner = std::move(setup.portOwner);
    options.transport = std::move(setup.transport);
    options.layout = setup.layout;
    options.pollInterval = setup.pollInterval;
    options.clock = setup.clock;
    options.restartAttempts = setup.restartAttempts;
    return std::make_unique<LocalBridgeController>(std::move(options));
}

// A fake of this computer's bridge: it answers "/health" while it is up, goes down on "/shutdown" and
// comes up when the controller launches it.
class ScriptedLocalBridge
{
public:
    FakeBridge server;
    bool up = false;
    int launches = 0;
    QJsonObject health = healthReply();
    QJsonObject snapshot{{QStringLiteral("activeTurns"), QJsonObject()}, {QStringLiteral("pending"), QJsonArray()}};

    ScriptedLocalBridge()
    {
        server.route("GET", QStringLiteral("/health"), [this](const FakeBridge::Request &) {
            if (!up) {
                FakeBridge::Reply gone;
                gone.dropConnection = true;
                return gone;
            }
            return FakeBridge::Reply::json(health);
        });
        server.route("GET", QStringLiteral("/events"),
                     [this](const FakeBridge::Request &) { return FakeBridge::Reply::json(snapshot); });
        server.route("POST", QStringLiteral("/shutdown"), [this](const FakeBridge::Request &) {
            up = false;
            return FakeBridge::Reply::json({{QStringLiteral("ok"), true}});
        });
    }

    void makeBusy() { snapshot.insert(QStringLiteral("pending"), QJsonArray{QJsonObject{{QStringLiteral("id"), 1}}}); }

    // A controller of this bridge whose launcher brings it up.
    std::unique_ptr<LocalBridgeController> controller(ControllerSetup setup = {})
    {
        setup.port = server.port();
        if (!setup.processAlive)
            setup.processAlive = [](const BridgeProcess &) { return false; };
        setup.launcher = [this] {
            ++launches;
            up = true;
        };
        return makeController(std::move(setup));
    }
};

} // namespace LocalHostFixtures
