#include "ScreenTour.h"

#include "App/AppServices.h"
#include "App/ContentView.h"
#include "App/HostMenu.h"
#include "App/MessageLine.h"
#include "App/NavigationStack.h"
#include "App/QuillmarApp.h"
#include "App/Sheet.h"
#include "App/Toggle.h"
#include "App/UserGuideSection.h"
#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudConnectionModel.h"
#include "CloudRelay/CloudConnectionSection.h"
#include "CloudRelay/RelayServerSection.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/ConnectionModel.h"
#include "Fleet/ConnectionView.h"
#include "LocalHost/LocalBridgeController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>

namespace ScreenTour {
namespace {
QString fileName(const QString &label)
{
    return label.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}
} // namespace

void settle(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

bool run(QuillmarApp &app, AppServices &services, const std::function<bool(const QString &, QWidget *)> &visit)
{
    auto *main = qobject_cast<ContentView *>(app.router().lastMainWindow());
    if (!main)
        main = qobject_cast<ContentView *>(app.router().open(WindowID::Main));
    main->resize(1200, 800);
    settle(400);

    bool taken = true;
    if (auto *sheet = main->freshSetupSheet()) {
        settle();
        taken &= visit(QStringLiteral("first-run-sheet"), sheet);
        sheet->close();
        settle();
    }

    const auto &tabs = ContentModel::tabs();
    for (int index = 0; index < tabs.size(); ++index) {
        main->tabWidget()->setCurrentIndex(index);
        settle();
        taken &= visit(QStringLiteral("main-%1-%2").arg(index + 1).arg(fileName(tabs.at(index).label)), main);
    }

    // The Usage tab with its token activity open.
    main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Usage));
    if (auto *activity =
            main->tabWidget()->currentWidget()->findChild<QToolButton *>(QStringLiteral("tokenActivityToggle"))) {
        activity->setChecked(true);
        settle();
        taken &= visit(QStringLiteral("main-8-usage-token-activity"), main);
        activity->setChecked(false);
    }

    // The connection screen of the first machine, with a fresh pairing code when a bridge answers.
    if (auto *bridges = main->findChild<BridgeSettingsView *>()) {
        main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Bridges));
        bridges->openMachine(app.fleet().profiles().first().id);
        if (auto *connection = qobject_cast<ConnectionView *>(bridges->navigation()->current())) {
            if (app.firstClient().connected()) {
                connection->model()->generatePairingCode();
                QDeadlineTimer deadline(5000);
                while (app.firstClient().pairingCode().isEmpty() && !deadline.hasExpired())
                    settle(100);
            }
            settle();
            taken &= visit(QStringLiteral("main-9-bridges-connection"), main);
            if (auto *scroll = connection->findChild<QScrollArea *>()) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                settle();
                taken &= visit(QStringLiteral("main-9-bridges-connection-end"), main);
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
                taken &= visit(name, sheet);
                sheet->close();
                settle();
            }
        }
    }

    for (const auto &identifier :
         {WindowID::Requests, WindowID::BridgeControls, WindowID::BridgeSetup, WindowID::RegistrationStatus,
          WindowID::RegistrationPublisher, WindowID::About, WindowID::Settings}) {
        auto *window = app.router().open(identifier);
        if (window->width() < 480 && window->maximumWidth() > 480)
            window->resize(560, std::max(window->height(), 360));
        settle();
        taken &= visit(windowIdentifier(identifier), window);
        // The relay server section after checking the connection.
        if (auto *relay = window->findChild<RelayServerSection *>()) {
            relay->checkButton()->click();
            QDeadlineTimer deadline(15000);
            while (relay->messageLine()->text().isEmpty() && !deadline.hasExpired())
                settle(100);
            if (auto *scroll = window->findChild<QScrollArea *>())
                scroll->ensureWidgetVisible(relay->messageLine());
            settle();
            taken &= visit(QStringLiteral("settings-relay-server"), window);
        }
        window->close();
    }

    HostMenu menu(LocalBridgeController::shared(), app.router(), services, app.firstClient(), true);
    menu.menu()->popup(QPoint(40, 40));
    settle();
    taken &= visit(QStringLiteral("tray-menu"), menu.menu());
    menu.menu()->hide();

    // Last, as it may move the first machine to the relay: the relay connection looks for hosts and,
    // when one answers, connects through it.
    const auto relaySection = [&]() -> CloudConnectionSection * {
        auto *bridges = main->findChild<BridgeSettingsView *>();
        if (!bridges)
            return nullptr;
        main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Bridges));
        bridges->openMachine(app.fleet().profiles().first().id);
        auto *connection = qobject_cast<ConnectionView *>(bridges->navigation()->current());
        return connection ? connection->findChild<CloudConnectionSection *>() : nullptr;
    };
    if (auto *section = relaySection()) {
        section->consentSwitch()->click();
        section->searchButton()->click();
        QDeadlineTimer deadline(15000);
        while (section->hostRows().isEmpty() && section->model()->message().isEmpty() && !deadline.hasExpired())
            settle(100);
        settle();
        taken &= visit(QStringLiteral("main-9-bridges-relay-hosts"), main);
        if (!section->hostRows().isEmpty()) {
            section->hostRows().first()->click();
            QDeadlineTimer connected(30000);
            while (!app.firstClient().connected() && !connected.hasExpired())
                settle(100);
            settle(400);
            // Connecting moved the window to its chats; the connection screen shows the relay's state.
            if (auto *again = relaySection()) {
                again->searchButton()->click();
                QDeadlineTimer found(15000);
                while (again->hostRows().isEmpty() && !found.hasExpired())
                    settle(100);
                settle();
                taken &= visit(QStringLiteral("main-9-bridges-relay-connected"), main);
            }
        }
    }
    return taken;
}

} // namespace ScreenTour
