// Pictures of every tab and window of the application, for the README and for review.
//
//   quillmar-screenshots --output DIR [--endpoint URL --token-file FILE]
//
// Run it on a display (scripts/screenshots starts a virtual one) in a throw-away HOME: with an
// endpoint it stores a profile for that bridge first, so the windows show a connected machine.

#include "App/AppComposition.h"
#include "App/QuillmarApp.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudHostSettings.h"
#include "Kit/Theme.h"
#include "LocalHost/BridgeSetupView.h"
#include "LocalHost/HostScreens.h"
#include "LocalHost/LocalBridgeController.h"
#include "LocalHost/LocalBridgeControls.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"
#include "ScreenTour.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWidget>
#include <iostream>

namespace {
bool save(QWidget *widget, const QString &folder, const QString &name)
{
    const auto path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!widget->grab().save(path)) {
        std::cerr << "Could not write " << path.toStdString() << std::endl;
        return false;
    }
    std::cout << path.toStdString() << std::endl;
    return true;
}

void storeProfile(const QString &endpoint, const QString &tokenFile)
{
    const QJsonArray profiles{QJsonObject{{QStringLiteral("id"), QStringLiteral("pairing")},
                                          {QStringLiteral("name"), QStringLiteral("This computer")},
                                          {QStringLiteral("endpoint"), endpoint},
                                          {QStringLiteral("slot"), 0}}};
    auto &defaults = UserDefaults::standard();
    defaults.setData(QStringLiteral("bridgeProfiles"), QJsonDocument(profiles).toJson(QJsonDocument::Compact));
    defaults.setString(QStringLiteral("endpoint-pairing"), endpoint);
    QFile token(tokenFile);
    if (token.open(QIODevice::ReadOnly))
        SecretStore::shared().save(QStringLiteral("com.quillmar.remote"), QStringLiteral("pairing"),
                                   token.readAll().trimmed());
}
} // namespace

int takePictures(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmar"));
    Theme::apply(application);

    QCommandLineParser parser;
    parser.addOption({QStringLiteral("output"), QStringLiteral("Folder for the pictures."), QStringLiteral("folder")});
    parser.addOption({QStringLiteral("endpoint"), QStringLiteral("A bridge to show."), QStringLiteral("url")});
    parser.addOption({QStringLiteral("token-file"), QStringLiteral("Its pairing token."), QStringLiteral("file")});
    parser.process(application);
    const auto output = parser.value(QStringLiteral("output"));
    if (output.isEmpty() || !QDir().mkpath(output)) {
        std::cerr << "Name a folder for the pictures with --output." << std::endl;
        return 1;
    }
    const auto endpoint = parser.value(QStringLiteral("endpoint"));
    if (!endpoint.isEmpty())
        storeProfile(endpoint, parser.value(QStringLiteral("token-file")));

    QuillmarApp::installComponents();

    // The stand-in bridge listens on a port of its own, so a relay host of its own hosts it (through the
    // embedded store) and the bridge controls show that host.
    std::unique_ptr<CloudBridgeHostController> relayHost;
    if (!endpoint.isEmpty()) {
        CloudBridgeHostController::Options options;
        options.port = quint16(QUrl(endpoint).port());
        options.stateFilePath = [folder = QFileInfo(parser.value(QStringLiteral("token-file"))).path()](
                                    const QString &name) { return folder + name.mid(QStringLiteral(".state").size()); };
        relayHost = std::make_unique<CloudBridgeHostController>(options);
        ScreenRegistry::current().install(Screen::CloudHostSettings, [host = relayHost.get()](const ScreenContext &c) {
            return new CloudHostSettings(*host, c.parent);
        });
        UserDefaults::standard().setBool(cloudHostEnabledKey, true);
        relayHost->startIfEnabled();
        ScreenTour::settleUntil([&relayHost] { return relayHost->running(); }, 15000);
    }
    // The stand-in bridge is this computer's bridge: its state folder is the host folder's, so the
    // first-run sheet's installation keeps its pairing token and pairs with it, and the bridge controls
    // watch it on its own port rather than the usual one, where nothing of the tour's runs.
    std::unique_ptr<LocalBridgeController> thisComputer;
    if (!endpoint.isEmpty()) {
        LocalBridgeController::Options options;
        options.port = quint16(QUrl(endpoint).port());
        thisComputer = std::make_unique<LocalBridgeController>(std::move(options));
        auto &screens = ScreenRegistry::current();
        screens.install(Screen::BridgeSetupView, [target = thisComputer.get()](const ScreenContext &c) {
            return makeBridgeSetupView(c, target);
        });
        screens.install(Screen::LocalBridgeControls, [&screens, target = thisComputer.get()](const ScreenContext &c) {
            return makeLocalBridgeControls(c, screens, target);
        });
    }
    AppComposition composition;
    QuillmarApp quillmar(composition);
    quillmar.body();
    quillmar.router().open(WindowID::Main);
    ScreenTour::settle(400);

    if (!endpoint.isEmpty()) {
        // A bridge needs a moment to answer the first handshake.
        ScreenTour::settleUntil([&quillmar] { return quillmar.firstClient().connected(); }, 15000);
    }

    const bool written = ScreenTour::run(
        quillmar, [&output](const QString &name, QWidget *widget) { return save(widget, output, name); },
        thisComputer != nullptr);
    return written ? 0 : 1;
}

int main(int argc, char **argv)
{
    const auto status = takePictures(argc, argv);
    // The settings store's SQL connection must close before the SQL module's own statics go at exit.
    UserDefaults::resetStandard();
    return status;
}
