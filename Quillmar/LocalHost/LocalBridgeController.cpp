#include "LocalHost/LocalBridgeController.h"

#include "Platform/AppPaths.h"

// Placeholder until the local bridge host is built: it runs nothing.
LocalBridgeController::LocalBridgeController() = default;

LocalBridgeController &LocalBridgeController::shared()
{
    static LocalBridgeController *controller = new LocalBridgeController;
    return *controller;
}

QCoro::Task<void> LocalBridgeController::perform(QString, bool, bool)
{
    co_return;
}

QString bridgeHome()
{
    return AppPaths::applicationSupport() + QStringLiteral("/Quillmar/Host");
}

QString runtimeStateFolder()
{
    return {};
}
