#include "App/AppComposition.h"

#include "CloudRelay/CloudRelaySelfTest.h"
#include "DesktopControl/DesktopControlScreens.h"
#include "DesktopControl/HelperMode.h"
#include "Fleet/BridgeFleet.h"
#include "IOSInstalls/IOSInstallsScreens.h"
#include "LocalHost/FleetLocalBridge.h"
#include "LocalHost/LocalBridgeController.h"
#include "Platform/UserDefaults.h"
#include "Platform/X11DesktopSystem.h"
#include "Registration/RegistrationRelay.h"
#include "Registration/RegistrationScreens.h"

#include <QCoreApplication>
#include <thread>
#include <unistd.h>

namespace {
// The request runs on its own thread, so that its waits never hold up the main loop; the loop ends when
// the answer is out.
int runDesktopControlMode()
{
    X11DesktopSystem system(UserDefaults::standard().boolFor(QStringLiteral("desktop-control-allowed")));
    int status = 0;
    std::thread request([&system, &status] {
        status = DesktopControl::runHelperMode(system, STDIN_FILENO, STDOUT_FILENO);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    request.join();
    return status;
}
} // namespace

AppComposition::AppComposition()
    : runRelaySelfTest(&::runCloudKitSelfTest), makeFleet([] {
          auto *fleet = new BridgeFleet;
          // This computer's bridge, started again after it stopped unexpectedly: its clients reconnect at
          // once rather than at their next retry.
          reconnectAfterAutomaticRestarts(LocalBridgeController::shared(), *fleet);
          return fleet;
      }),
      makeMobileInstaller(&::makeMobileInstaller), runDesktopControl(&runDesktopControlMode),
      configureRegistrationAdmin(&::configureRegistrationAdmin), desktopControl(&askDesktopControlPermission),
      registration([] { return &RegistrationRelay::shared(); })
{}
