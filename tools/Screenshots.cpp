// Pictures of every tab and window of the application, for the README and for review.
//
//   quillmar-screenshots --output DIR [--endpoint URL --token-file FILE]
//
// Run it on a display (scripts/screenshots starts a virtual one) in a throw-away HOME: with an
// endpoint it stores a profile for that bridge first, so the windows show a connected machine.

#include "App/AppServices.h"
#include "App/ApplicationScreens.h"
#include "App/ContentView.h"
#include "App/HostMenu.h"
#include "App/MessageLine.h"
#include "App/NavigationStack.h"
#include "App/QuillmarApp.h"
#include "App/ScreenRegistry.h"
#include "App/Sheet.h"
#include "App/Theme.h"
#include "App/Toggle.h"
#include "App/UserGuideSection.h"
#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudConnectionSection.h"
#include "CloudRelay/CloudHostSettings.h"
#include "CloudRelay/RelayServerSection.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/ConnectionModel.h"
#include "Fleet/ConnectionView.h"
#include "LocalHost/LocalBridgeController.h"
#include "LocalHost/ThisComputerBridge.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QThread>
#include <QUrl>
#include <iostream>

namespace {
void settle(int milliseconds = 150)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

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

QString fileName(const QString &label)
{
    return label.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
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

    ThisComputerBridge::install();
    installApplicationScreens(ScreenRegistry::current());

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
        QDeadlineTimer deadline(15000);
        while (!relayHost->running() && !deadline.hasExpired())
            settle(100);
    }
    AppServices services;
    QuillmarApp quillmar(services);
    quillmar.body();
    auto *main = qobject_cast<ContentView *>(quillmar.router().open(WindowRouter::main));
    main->resize(1200, 800);
    settle(400);

    if (!endpoint.isEmpty()) {
        // A bridge needs a moment to answer the first handshake.
        QDeadlineTimer deadline(15000);
        while (!quillmar.firstClient().connected() && !deadline.hasExpired())
            settle(100);
    }

    bool written = true;
    if (auto *sheet = main->freshSetupSheet()) {
        settle();
        written &= save(sheet, output, QStringLiteral("first-run-sheet"));
        sheet->close();
        settle();
    }

    const auto &tabs = ContentModel::tabs();
    for (int index = 0; index < tabs.size(); ++index) {
        main->tabWidget()->setCurrentIndex(index);
        settle();
        written &= save(main, output, QStringLiteral("main-%1-%2").arg(index + 1).arg(fileName(tabs.at(index).label)));
    }

    // The connection screen of the first machine, with a fresh pairing code when a bridge answers.
    if (auto *bridges = main->findChild<BridgeSettingsView *>()) {
        main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Bridges));
        bridges->openMachine(quillmar.fleet().profiles().first().id);
        if (auto *connection = qobject_cast<ConnectionView *>(bridges->navigation()->current())) {
            if (quillmar.firstClient().connected()) {
                connection->model()->generatePairingCode();
                QDeadlineTimer deadline(5000);
                while (quillmar.firstClient().pairingCode().isEmpty() && !deadline.hasExpired())
                    settle(100);
            }
            settle();
            written &= save(main, output, QStringLiteral("main-9-bridges-connection"));
            if (auto *scroll = connection->findChild<QScrollArea *>()) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                settle();
                written &= save(main, output, QStringLiteral("main-9-bridges-connection-end"));
            }
        }
        bridges->navigation()->popToRoot();
        settle();
    }

    // The sheets of the Help section.
    if (auto *help = main->findChild<UserGuideSection *>()) {
        const QList<std::pair<QString, void (UserGuideSection::*)()>> sheets{
            {QStringLiteral("help-about-sheet"), &UserGuideSection::showAbout},
            {QStringLiteral("help-privacy-sheet"), &UserGuideSection::showPrivacy},
            {QStringLiteral("help-guide-sheet"), &UserGuideSection::showGuide}};
        for (const auto &[name, show] : sheets) {
            (help->*show)();
            settle(300);
            if (auto *sheet = help->openSheet()) {
                written &= save(sheet, output, name);
                sheet->close();
                settle();
            }
        }
    }

    for (const auto &identifier : {WindowRouter::requests, WindowRouter::bridgeControls, WindowRouter::bridgeSetup,
                                   WindowRouter::registrationStatus, WindowRouter::registrationPublisher,
                                   WindowRouter::about, WindowRouter::settings}) {
        auto *window = quillmar.router().open(identifier);
        if (window->width() < 480 && window->maximumWidth() > 480)
            window->resize(560, std::max(window->height(), 360));
        settle();
        written &= save(window, output, windowIdentifier(identifier));
        // The relay server section after checking the embedded store.
        if (auto *relay = window->findChild<RelayServerSection *>()) {
            relay->checkButton()->click();
            QDeadlineTimer deadline(15000);
            while (relay->messageLine()->text().isEmpty() && !deadline.hasExpired())
                settle(100);
            if (auto *scroll = window->findChild<QScrollArea *>())
                scroll->ensureWidgetVisible(relay->messageLine());
            settle();
            written &= save(window, output, QStringLiteral("settings-relay-server"));
        }
        window->close();
    }

    HostMenu menu(LocalBridgeController::shared(), quillmar.router(), services, quillmar.firstClient(), true);
    menu.menu()->popup(QPoint(40, 40));
    settle();
    written &= save(menu.menu(), output, QStringLiteral("tray-menu"));
    menu.menu()->hide();

    // Last, as it moves the first machine to the relay: the relay connection finds the host and connects.
    if (relayHost && relayHost->running()) {
        const auto relaySection = [&]() -> CloudConnectionSection * {
            auto *bridges = main->findChild<BridgeSettingsView *>();
            if (!bridges)
                return nullptr;
            main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Bridges));
            bridges->openMachine(quillmar.fleet().profiles().first().id);
            auto *connection = qobject_cast<ConnectionView *>(bridges->navigation()->current());
            return connection ? connection->findChild<CloudConnectionSection *>() : nullptr;
        };
        if (auto *section = relaySection()) {
            section->consentSwitch()->click();
            section->searchButton()->click();
            QDeadlineTimer deadline(15000);
            while (section->hostRows().isEmpty() && !deadline.hasExpired())
                settle(100);
            settle();
            written &= save(main, output, QStringLiteral("main-9-bridges-relay-hosts"));
            if (!section->hostRows().isEmpty()) {
                section->hostRows().first()->click();
                QDeadlineTimer connected(30000);
                while (!quillmar.firstClient().connected() && !connected.hasExpired())
                    settle(100);
                settle(400);
                // Connecting moved the window to its chats; the connection screen shows the relay's state.
                if (auto *connected = relaySection()) {
                    connected->searchButton()->click();
                    QDeadlineTimer found(15000);
                    while (connected->hostRows().isEmpty() && !found.hasExpired())
                        settle(100);
                    settle();
                    written &= save(main, output, QStringLiteral("main-9-bridges-relay-connected"));
                }
            }
        }
    }

    return written ? 0 : 1;
}

int main(int argc, char **argv)
{
    const auto status = takePictures(argc, argv);
    // The settings store's SQL connection must close before the SQL module's own statics go at exit.
    UserDefaults::resetStandard();
    return status;
}
