#include "LocalHost/ThisComputerBridge.h"

#include "LocalHost/HostFolder.h"
#include "LocalHost/LocalBridgeController.h"
#include "Platform/AppPaths.h"

#include <QFileInfo>

void ThisComputerBridge::install()
{
    static ThisComputerBridge bridge;
    LocalBridgeHost::install(&bridge);
}

QCoro::Task<bool> ThisComputerBridge::start(bool userInitiated)
{
    // The controller is created on first use: it starts watching the bridge from then on.
    auto &controller = LocalBridgeController::shared();
    co_await controller.perform(QStringLiteral("start"), false, userInitiated);
    co_return controller.running();
}

QString ThisComputerBridge::pairingToken() const
{
    return readPairingToken(HostLayout::current()).value_or(QString());
}

QString ThisComputerBridge::downloadsFolder() const
{
    const auto layout = HostLayout::current();
    if (!QFileInfo::exists(layout.home))
        return AppPaths::caches() + QStringLiteral("/Quillmar/Downloads");
    return layout.stateFilePath(QStringLiteral(".state/client-downloads"));
}

QString ThisComputerBridge::stateFilePath(const QString &name) const
{
    return HostLayout::current().stateFilePath(name);
}
