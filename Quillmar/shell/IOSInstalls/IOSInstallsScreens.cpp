#include "IOSInstalls/IOSInstallsScreens.h"

#include "App/ProductInfo.h"
#include "App/ScreenRegistry.h"
#include "Core/Clock.h"
#include "IOSInstalls/DeviceTools.h"
#include "IOSInstalls/IOSAppsLibraryViews.h"
#include "IOSInstalls/InstallLinksViews.h"
#include "IOSInstalls/MobileInstaller.h"
#include "IOSInstalls/MobileInstallerSection.h"
#include "IOSInstalls/OtherIOSInstallerModel.h"
#include "IOSInstalls/OtherIOSInstallerSection.h"
#include "Platform/AppResources.h"
#include "Platform/UserDefaults.h"

void installIOSInstallsScreens(ScreenRegistry &screens)
{
    screens.install(Screen::MobileInstallerSection, [](const ScreenContext &context) -> QWidget * {
        if (auto *installer = MobileInstaller::shared())
            return new MobileInstallerSection(*installer, context.parent);
        return ScreenRegistry().create(Screen::MobileInstallerSection, context);
    });
    screens.install(Screen::QuillmarInstallLinksSection, [](const ScreenContext &context) -> QWidget * {
        if (!context.client)
            return ScreenRegistry().create(Screen::QuillmarInstallLinksSection, context);
        return new IOSInstallLinksSection(context.client, context.fleet, context.parent);
    });
    screens.install(Screen::OtherIOSInstallerSection, [](const ScreenContext &context) -> QWidget * {
        if (!context.client)
            return ScreenRegistry().create(Screen::OtherIOSInstallerSection, context);
        return new OtherIOSInstallerSection(new OtherIOSInstallerModel(context.client), context.downloads,
                                            context.parent);
    });
    screens.install(Screen::OtherIOSAppsLibrarySection, [](const ScreenContext &context) -> QWidget * {
        if (!context.fleet)
            return ScreenRegistry().create(Screen::OtherIOSAppsLibrarySection, context);
        return new OtherIOSAppsLibrarySection(context.fleet, context.appStore, context.parent);
    });
}

MobileInstaller *makeMobileInstaller(QObject *owner)
{
    auto tools = std::make_shared<DeviceTools>(&Clock::system());
    MobileInstaller::Setup setup;
    if (const auto folder = AppResources::findFolder(QStringLiteral("MobileClient")); !folder.isEmpty())
        setup.payloadFolder = folder;
    setup.payloadArchive = [] { return AppResources::find(QStringLiteral("MobileClient.zip")); };
    if (const auto build = ProductInfo::build(); !build.isEmpty())
        setup.expectedBuild = build;
    setup.command = DeviceTools::commandHook(tools);
    setup.wirelessCommand = DeviceTools::wirelessHook(tools);
    setup.preferences = &UserDefaults::standard();
    auto *installer = new MobileInstaller(std::move(setup));
    installer->setParent(owner);
    return installer;
}
