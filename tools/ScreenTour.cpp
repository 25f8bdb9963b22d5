#include "ScreenTour.h"

#include "App/ContentView.h"
#include "App/HostMenu.h"
#include "Kit/MessageLine.h"
#include "Kit/NavigationStack.h"
#include "App/ProductInfo.h"
#include "App/QuillmarApp.h"
#include "Kit/Sheet.h"
#include "Kit/Toggle.h"
#include "App/UserGuideSection.h"
#include "App/WindowRouter.h"
#include "Approvals/ApprovalReviewView.h"
#include "BugReportDialog.h"
#include "Approvals/ApprovalsState.h"
#include "Approvals/RequestCardModel.h"
#include "Approvals/RequestDiagnosticsView.h"
#include "Approvals/RequestLogModel.h"
#include "Approvals/RequestView.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/ChatsView.h"
#include "Core/Async.h"
#include "Chats/ConversationModel.h"
#include "Chats/ConversationView.h"
#include "Chats/WorkspacePicker.h"
#include "Chats/WorkspacePickerModel.h"
#include "CloudRelay/CloudConnectionModel.h"
#include "CloudRelay/CloudConnectionSection.h"
#include "CloudRelay/RelayServerSection.h"
#include "Downloads/AppStoreDetails.h"
#include "Downloads/HostedMacAppStore.h"
#include "Downloads/HostedMacAppStoreSection.h"
#include "Downloads/StoreAppIcon.h"
#include "Core/Async.h"
#include "Fleet/BridgeFleet.h"
#include "DesktopControl/BrowserLoginView.h"
#include "DesktopControl/BrowserView.h"
#include "DesktopControl/BrowserViewModel.h"
#include "Fleet/BridgeSettingsView.h"
#include "IOSInstalls/IOSAppsLibraryViews.h"
#include "IOSInstalls/InstallLinksViews.h"
#include "IOSInstalls/MobileInstaller.h"
#include "Fleet/ConnectionModel.h"
#include "Fleet/ConnectionView.h"
#include "LocalHost/BridgeInstaller.h"
#include "LocalHost/BridgeSetupView.h"
#include "LocalHost/LocalBridgeController.h"
#include "Notifications/PushSettingsModel.h"
#include "Notifications/PushSettingsView.h"
#include "Projects/ProjectThreadsModel.h"
#include "Projects/ProjectThreadsView.h"
#include "Projects/ProjectTransfer.h"
#include "Projects/ProjectTransferView.h"
#include "Projects/ProjectsModel.h"
#include "Projects/ProjectsView.h"
#include "Queue/OutboxView.h"
#include "Queue/QueueRequestEditor.h"
#include "Queue/QueueState.h"
#include "QuillmarReportStore.h"
#include "Registration/DeviceRegistrationView.h"
#include "Registration/RegistrationRelay.h"
#include "Reports/AppReportMailbox.h"
#include "Reports/AppReportMailboxModel.h"
#include "UpdateController.h"
#include "UpdateWindow.h"

#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QUuid>
#include <QVBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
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

// Requests that wait in a connected machine's queue: a new chat's command waits for its approval, and
// two follow-ups wait behind it.
void queueRequests(Remote &client)
{
    if (!client.connected())
        return;
    auto done = std::make_shared<bool>(false);
    detach([](QPointer<Remote> client, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        try {
            co_await requireAlive(client)->chats().startThread();
            const auto chat = requireAlive(client)->chats().selected();
            if (chat) {
                co_await requireAlive(client)->queue().submit(QStringLiteral("run ls -la"), chat, {});
                co_await requireAlive(client)->queue().submit(
                    QStringLiteral("Then summarise what changed in the build scripts"), chat, {});
                co_await requireAlive(client)->queue().submit(QStringLiteral("And update the release notes"), chat, {});
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << "The tour could not queue requests:" << describeError(error);
        }
        *done = true;
    }(&client, done));
    settleUntil([done] { return *done; }, 60000);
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

void settleUntil(const std::function<bool()> &done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        settle(100);
}

namespace {
// The App Store tab has listed the first machine's apps and drawn their icons.
// Scrolls the form that holds the section so that the section starts at the top of the window.
void scrollToTop(QWidget *section)
{
    for (auto *parent = section ? section->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(parent); scroll && scroll->widget()) {
            scroll->verticalScrollBar()->setValue(section->mapTo(scroll->widget(), QPoint()).y() - 12);
            return;
        }
    }
}

bool showsText(QWidget *within, const QString &text)
{
    const auto labels = within->findChildren<QLabel *>();
    return std::any_of(labels.cbegin(), labels.cend(), [&](QLabel *label) { return label->text().contains(text); });
}

bool appStoreReady(QWidget *main)
{
    const auto sections = main->findChildren<HostedMacAppStoreSection *>();
    if (sections.isEmpty() || sections.first()->cards().isEmpty())
        return false;
    for (auto *icon : sections.first()->findChildren<StoreAppIcon *>()) {
        if (icon->showsPlaceholder())
            return false;
    }
    return true;
}

// A few chats on a connected bridge that has none, so that the Chats tab lists some.
void startChats(Remote &client)
{
    if (!client.connected() || !client.chats().chats().isEmpty())
        return;
    auto done = std::make_shared<bool>(false);
    detach([](QPointer<Remote> client, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        try {
            for (const auto *title : {"Tidy the settings window", "Release notes for 2.4", "Fix the flaky upload test"}) {
                co_await requireAlive(client)->chats().startThread();
                if (const auto chat = requireAlive(client)->chats().selected())
                    co_await client->chats().updateChatPreference(*chat, QStringLiteral("rename"),
                                                                  QString::fromUtf8(title));
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << "The tour's chats could not be started:" << error.what();
        }
        *done = true;
    }(&client, done));
    settleUntil([done] { return *done; }, 15000);
}

// Project folders on a connected bridge that has none, for the folder sheet to offer.
void addProjectFolders(Remote &client)
{
    if (!client.connected())
        return;
    const QList<std::pair<QString, QString>> folders{{QStringLiteral("Quillmar website"), QStringLiteral("Web")},
                                                     {QStringLiteral("Release scripts"), QStringLiteral("Tools")},
                                                     {QStringLiteral("Upload service"), QStringLiteral("Tools")}};
    QList<QJsonObject> bodies;
    for (const auto &[name, group] : folders)
        bodies.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("group"), group}});
    auto done = std::make_shared<bool>(false);
    detach([](QPointer<Remote> client, QList<QJsonObject> bodies, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        const QString path = QStringLiteral("/projects");
        try {
            const auto listed = co_await requireAlive(client)->request(path);
            if (listed.value(QLatin1StringView("projects")).toArray().isEmpty()) {
                for (const auto &body : bodies)
                    co_await requireAlive(client)->request(path, body);
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << "The tour's project folders could not be added:" << describeError(error);
        }
        *done = true;
    }(&client, bodies, done));
    settleUntil([done] { return *done; }, 15000);
}

// A relay for the registration windows' pictures: a service address of the example domain, a publisher
// credential in memory, this computer's approved request and a publisher inbox of three requests. It
// sends nothing: the pictures are taken before any refresh.
void seedRegistration()
{
    RegistrationRelay::Setup setup;
    setup.settings.endpoint = QUrl(QStringLiteral("https://registration.example.com/quillmar/registration.php"));
    setup.settings.privacyPage = QUrl(QStringLiteral("https://registration.example.com/quillmar/privacy.html"));
    setup.settings.contact = QStringLiteral("publisher@example.com");
    setup.hooks.readSecret = [](const QString &account) {
        return account == RegistrationRelay::publisherAccount ? QStringLiteral("tour-publisher-credential") : QString();
    };
    setup.hooks.saveSecret = [](const QString &, const QString &) {};
    setup.hooks.showAlert = [](RegistrationNotice) -> QCoro::Task<int> { co_return 2; };
    auto *relay = new RegistrationRelay(std::move(setup), QCoreApplication::instance());
    const auto make = [](const QString &name, const QString &status, const QString &email, const QString &udid) {
        RegistrationRecord record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        record.deviceName = name;
        record.udid = udid;
        record.replyEmail = email;
        record.requestedBuild = QStringLiteral("41");
        record.status = status;
        record.message = status == QLatin1String("approved")
                             ? QStringLiteral("Approved. Open the installation page on your iPhone.")
                             : QStringLiteral("Waiting for the publisher\u2019s decision.");
        if (status == QLatin1String("approved")) {
            record.downloadURL = QStringLiteral("https://registration.example.com/quillmar/install/") + record.id;
            record.availableBuild = QStringLiteral("41");
        }
        record.revision = 2;
        record.createdAt = record.updatedAt = QStringLiteral("2026-12-17T10:00:00Z");
        return record;
    };
    relay->saveRecipient(make(QStringLiteral("Ada\u2019s iPhone"), QStringLiteral("approved"),
                              QStringLiteral("ada@example.com"), QStringLiteral("00008110-001A2B3C4D5E6F70")));
    RegistrationResponse inbox;
    inbox.protocol = QLatin1String(RegistrationResponse::protocolName);
    inbox.requests = QList<RegistrationRecord>{
        make(QStringLiteral("Grace\u2019s iPhone"), QStringLiteral("pending"), QStringLiteral("grace@example.com"),
             QStringLiteral("00008120-000C1D2E3F405162")),
        make(QStringLiteral("Ada\u2019s iPhone"), QStringLiteral("approved"), QStringLiteral("ada@example.com"),
             QStringLiteral("00008110-001A2B3C4D5E6F70")),
        make(QStringLiteral("Test iPhone"), QStringLiteral("declined"), QStringLiteral("qa@example.com"),
             QStringLiteral("00008030-0011223344556677"))};
    detach(relay->applyInbox(inbox));
    RegistrationRelay::setShared(relay);
}
} // namespace

bool run(QuillmarApp &app, const std::function<bool(const QString &, QWidget *)> &visit, bool install)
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
        auto *setup = sheet->findChild<BridgeSetupView *>();
        if (install && setup) {
            // Installing makes the bridge's Python runtime: it may take a while on a busy machine.
            auto *installer = setup->installer();
            setup->findChild<QPushButton *>(QStringLiteral("installButton"))->click();
            settleUntil([installer] { return !installer->working(); }, 300000);
            settle(400);
            if (installer->outcome() != BridgeInstaller::Outcome::Installed) {
                qWarning().noquote() << "The installation on the first-run sheet did not end installed:"
                                     << installer->message();
                taken = false;
            }
            taken &= visit(QStringLiteral("first-run-sheet-installed"), sheet);
        }
        sheet->close();
        settle();
    }

    startChats(app.firstClient());
    queueRequests(app.firstClient());
    // A bug report of one of the user's apps, for the Reports tab: the bridge takes it from the outbox.
    QuillmarReportStore(
        AppInfo{QStringLiteral("dev.quillmar.Notes"), QStringLiteral("2.4"), QStringLiteral("31"), {}, {}, {}})
        .writeReport({QStringLiteral("bug"),
                      QStringLiteral("User bug report"),
                      QStringLiteral("Exported notes lose their tags."),
                      QStringLiteral("userReported"),
                      {},
                      {},
                      {}});
    const auto &tabs = ContentModel::tabs();
    for (int index = 0; index < tabs.size(); ++index) {
        main->tabWidget()->setCurrentIndex(index);
        settle();
        // The companion app installer's section asks for the devices when it shows.
        settleUntil([] { return !MobileInstaller::shared() || !MobileInstaller::shared()->busy(); }, 15000);
        if (tabs.at(index).tag == ContentModel::AppStore)
            settleUntil([main] { return appStoreReady(main); }, 15000);
        const auto name = QStringLiteral("main-%1-%2").arg(index + 1).arg(fileName(tabs.at(index).label));
        taken &= visit(name, main);
        // The iPhone sections sit below the fold: a second picture shows them.
        auto *tab = main->tabWidget()->currentWidget();
        QWidget *iphone = nullptr;
        if (tabs.at(index).tag == ContentModel::Downloads) {
            iphone = tab->findChild<IOSInstallLinksSection *>();
            settleUntil([&] { return iphone && showsText(iphone, QStringLiteral("/ios/install/")); }, 15000);
        } else if (tabs.at(index).tag == ContentModel::AppStore) {
            iphone = tab->findChild<OtherIOSAppsLibrarySection *>();
            settleUntil([&] { return iphone && showsText(iphone, QStringLiteral("Field Notes")); }, 15000);
        }
        if (iphone) {
            scrollToTop(iphone);
            settle();
            taken &= visit(name + QStringLiteral("-iphone"), main);
        }
    }

    // The Browser tab after "Refresh" shows the bridge's window picture; then its login sheet.
    main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Browser));
    settle();
    if (auto *browser = main->tabWidget()->currentWidget()->findChild<BrowserView *>()) {
        browser->model()->refresh();
        settleUntil([browser] { return !browser->model()->working(); }, 15000);
        settle(300);
        taken &= visit(QStringLiteral("main-3-browser-refreshed"), main);
        browser->model()->setUrl(QStringLiteral("https://accounts.example.com/login"));
        browser->model()->setLogin(true);
        settleUntil([browser] { return browser->loginView() && browser->loginView()->isVisible(); }, 5000);
        if (auto *login = browser->loginView()) {
            settle(300);
            taken &= visit(QStringLiteral("browser-login-sheet"), login);
            login->close();
            settle();
        }
        browser->model()->setUrl(QString());
    }

    // The App Store tab's details sheet of the first app.
    main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::AppStore));
    settle();
    if (auto *store = main->tabWidget()->currentWidget()->findChild<HostedMacAppStoreSection *>();
        store && store->store()->apps()->rowCount() > 0) {
        store->store()->showDetails(store->store()->apps()->at(0));
        settleUntil([store] { return store->detailsSheet() && store->detailsSheet()->isVisible(); }, 5000);
        if (auto *sheet = store->detailsSheet()) {
            settle(600);
            taken &= visit(QStringLiteral("app-store-details"), sheet);
            sheet->close();
            settle();
        }
    }

    // The Reports tab with the received report open.
    main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Reports));
    if (auto *mailbox = main->tabWidget()->currentWidget()->findChild<AppReportMailbox *>()) {
        settleUntil([mailbox] { return mailbox->model()->reports()->rowCount() > 0; }, 15000);
        if (auto *disclosure = mailbox->findChild<QToolButton *>(QStringLiteral("disclosure"))) {
            disclosure->click();
            settleUntil([mailbox] { return !mailbox->model()->reports()->rows().first().detail.isEmpty(); }, 5000);
        }
        taken &= visit(QStringLiteral("main-7-reports-mailbox"), main);
    }

    // The editor of the first request in the Queue tab that can be edited; cancelling resumes it.
    if (auto *queue = main->findChild<OutboxView *>()) {
        main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Queue));
        for (auto *edit : queue->findChildren<QPushButton *>(QStringLiteral("editButton"))) {
            if (!edit->isEnabled() || !edit->isVisibleTo(queue))
                continue;
            edit->click();
            settleUntil([queue] { return queue->editor() != nullptr; }, 15000);
            if (auto *editor = queue->editor()) {
                settle(300);
                taken &= visit(QStringLiteral("queue-editor"), editor);
                editor->cancelButton()->click();
                settle();
            }
            break;
        }
    }

    // The folder sheet of the chat open in the Chats tab, a folder chosen.
    if (auto *chats = main->findChild<ChatsView *>(); chats && app.firstClient().connected()) {
        auto &client = app.firstClient();
        addProjectFolders(client);
        main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Chats));
        if (const auto chat = client.chats().selected())
            app.fleet().setRequestedChat(client.profileID() + QLatin1Char(':') + chat->id);
        settle();
        if (auto *conversation = qobject_cast<ConversationView *>(chats->conversation())) {
            settleUntil([conversation] { return conversation->workspaceButton()->isEnabled(); }, 15000);
            conversation->workspaceButton()->click();
            if (QPointer<WorkspacePicker> picker = chats->workspacePicker()) {
                settleUntil([picker] { return !picker || !picker->model()->loading(); }, 15000);
                if (picker && picker->model()->selected().isEmpty() && !picker->model()->folders().folders().isEmpty())
                    picker->model()->select(picker->model()->folders().folders().constFirst().path);
                settle(300);
                if (picker) {
                    taken &= visit(QStringLiteral("chat-workspace"), picker);
                    picker->cancelButton()->click();
                    settle();
                }
            }
        }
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

    // Opens the first machine's connection screen in the Bridges tab.
    const auto openConnection = [&]() -> ConnectionView * {
        auto *bridges = main->findChild<BridgeSettingsView *>();
        if (!bridges)
            return nullptr;
        main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Bridges));
        bridges->openMachine(app.fleet().profiles().first().id);
        return qobject_cast<ConnectionView *>(bridges->navigation()->current());
    };

    // The connection screen, with a fresh pairing code when a bridge answers.
    if (auto *bridges = main->findChild<BridgeSettingsView *>()) {
        if (auto *connection = openConnection()) {
            if (app.firstClient().connected()) {
                connection->model()->generatePairingCode();
                settleUntil([&] { return !app.firstClient().pairingCode().isEmpty(); }, 5000);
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

    // The request compatibility log of the first machine: the queued command's approval request is in it.
    if (auto *bridges = main->findChild<BridgeSettingsView *>(); bridges && app.firstClient().connected()) {
        if (auto *connection = openConnection()) {
            for (auto *button : connection->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("Request compatibility log"))
                    button->click();
            }
            if (auto *log = qobject_cast<RequestDiagnosticsView *>(bridges->navigation()->current())) {
                settleUntil([log] { return log->model()->rowCount() > 0 || !log->model()->message().isEmpty(); },
                            15000);
                settle();
                taken &= visit(QStringLiteral("main-9-bridges-request-log"), main);
            }
        }
        bridges->navigation()->popToRoot();
        settle();
    }

    // The Projects tab with the folders listed, one project's chats and its transfer sheet.
    if (auto *projects = main->findChild<ProjectsView *>(); projects && app.firstClient().connected()) {
        addProjectFolders(app.firstClient());
        main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Projects));
        projects->model().refreshAllProjects();
        settleUntil([projects] { return projects->model().rowCount() > 0; }, 15000);
        settle();
        taken &= visit(QStringLiteral("main-2-projects"), main);
        if (projects->model().rowCount() > 0) {
            if (auto *threads = projects->openProject(projects->model().project(0))) {
                settleUntil([threads] { return threads->model().loaded(); }, 15000);
                settle();
                taken &= visit(QStringLiteral("main-2-projects-threads"), main);
            }
            projects->stack()->popToRoot();
            projects->openTransferSheet(projects->model().project(0));
            settle(300);
            if (auto *sheet = main->findChild<ProjectTransferView *>()) {
                sheet->transfer().setDestination(sheet->destinationPicker()
                                                     ->itemData(std::min(1, sheet->destinationPicker()->count() - 1))
                                                     .toString());
                if (sheet->transfer().canPreview()) {
                    sheet->transfer().preview();
                    settleUntil([sheet] { return !sheet->transfer().working(); }, 30000);
                }
                settle(300);
                taken &= visit(QStringLiteral("transfer-sheet"), sheet);
                sheet->close();
                settle();
            }
        }
    }

    // The first machine's file locations and transfer history.
    if (auto *bridges = main->findChild<BridgeSettingsView *>(); bridges && app.firstClient().connected()) {
        const QList<std::pair<QString, QString>> screens{
            {QStringLiteral("Project and download folders\u2026"), QStringLiteral("main-9-bridges-file-locations")},
            {QStringLiteral("Project transfers"), QStringLiteral("main-9-bridges-transfers")}};
        for (const auto &[link, name] : screens) {
            if (auto *connection = openConnection()) {
                for (auto *button : connection->findChildren<QPushButton *>()) {
                    if (button->text() == link)
                        button->click();
                }
                settle(1500);
                taken &= visit(name, main);
            }
            bridges->navigation()->popToRoot();
            settle();
        }
    }

    // Background push: the first machine's delivery status, after a test push that the stand-in bridge
    // records with why it sent nothing.
    if (auto *bridges = main->findChild<BridgeSettingsView *>(); bridges && app.firstClient().connected()) {
        main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Bridges));
        bridges->navigation()->popToRoot();
        for (auto *button : bridges->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Background push and primary bridge\u2026"))
                button->click();
        }
        settle();
        if (auto *push = qobject_cast<PushSettingsView *>(bridges->navigation()->current())) {
            auto *model = push->model();
            settleUntil([model] { return !model->status().isEmpty() || !model->message().isEmpty(); }, 15000);
            if (model->canSendTest()) {
                push->findChild<QPushButton *>(QStringLiteral("testButton"))->click();
                settleUntil([model] { return !model->working(); }, 15000);
            }
            if (auto *scroll = push->findChild<QScrollArea *>()) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            }
            settle();
            taken &= visit(QStringLiteral("main-9-bridges-push"), main);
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

    // The requests window with a question and a command approval from two chats waiting on this computer.
    if (app.firstClient().connected()) {
        auto &client = app.firstClient();
        const auto waitingIn = [&client](const QString &text) -> QString {
            auto thread = std::make_shared<QString>();
            detach([](QPointer<Remote> client, QString text, std::shared_ptr<QString> thread) -> QCoro::Task<void> {
                try {
                    co_await requireAlive(client)->chats().startThread();
                    if (const auto chat = requireAlive(client)->chats().selected()) {
                        co_await requireAlive(client)->chats().startTurn(chat->id, text);
                        *thread = chat->id;
                    }
                } catch (const std::exception &error) {
                    qWarning().noquote() << "The tour could not start a waiting chat:" << describeError(error);
                }
            }(&client, text, thread));
            settleUntil([thread] { return !thread->isEmpty(); }, 30000);
            return *thread;
        };
        const QStringList threads{waitingIn(QStringLiteral("ask me")), waitingIn(QStringLiteral("run make release"))};
        const auto waiting = [&client, &threads] {
            int count = 0;
            for (const auto &request : client.approvals().pending())
                count += threads.contains(request.thread()) ? 1 : 0;
            return count;
        };
        settleUntil([&] { return waiting() == 2; }, 30000);
        if (auto *window = app.router().open(WindowID::Requests)) {
            window->resize(660, 1000);
            settle(400);
            taken &= visit(QStringLiteral("requests-waiting"), window);
            // Answered, so that the later pictures show what they showed before.
            if (auto *review = window->findChild<ApprovalReviewView *>()) {
                for (auto *card : review->cards()) {
                    if (!threads.contains(card->model().request().thread()))
                        continue;
                    if (card->model().answerArea() == RequestCardModel::AnswerArea::Questions) {
                        card->model().setAnswer(0, QStringLiteral("Blue"));
                        card->model().sendAnswers();
                    } else {
                        card->model().respond(AnswerChoice::Decline);
                    }
                }
            }
            settleUntil([&] { return waiting() == 0; }, 30000);
            if (window->isVisible())
                window->close();
            settle();
        }
    }

    seedRegistration();
    settle();
    // The iPhone registration sheet, as the installer section opens it.
    {
        Sheet sheet(main);
        sheet.contentLayout()->setContentsMargins(0, 0, 0, 0);
        sheet.addWidget(new DeviceRegistrationView(MobileInstaller::shared(), RegistrationRelay::shared(), {}, &sheet));
        sheet.present();
        settle();
        taken &= visit(QStringLiteral("registration-sheet"), &sheet);
        sheet.close();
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
            settleUntil([relay] { return !relay->messageLine()->text().isEmpty(); }, 15000);
            if (auto *scroll = window->findChild<QScrollArea *>())
                scroll->ensureWidgetVisible(relay->messageLine());
            settle();
            taken &= visit(QStringLiteral("settings-relay-server"), window);
        }
        window->close();
    }

    // The updater's two windows: the bug report as it opens, and the update window after a feed that
    // could not be reached (the tour has no update feed of its own).
    {
        BugReportDialog bugReport;
        bugReport.show();
        settle();
        taken &= visit(QStringLiteral("report-a-bug"), &bugReport);
        bugReport.close();
        UpdateController updater({ProductInfo::identifier(), ProductInfo::version(), ProductInfo::build(),
                                  QStringLiteral("Quillmar"), QStringLiteral("https://127.0.0.1:1/feed.json"),
                                  QStringLiteral("RWT5H1k36FMQhOFkmcrMWdHTjqObO5TTA5y7xcRSlTl0mWWkqA/zo+lz")});
        updater.start();
        UpdateWindow window(updater);
        window.show();
        updater.checkForUpdates();
        settleUntil([&updater] { return updater.state() == UpdateController::State::Failed; }, 15000);
        settle();
        taken &= visit(QStringLiteral("software-update"), &window);
        window.close();
    }

    const std::unique_ptr<HostMenu> menu(app.makeHostMenu());
    menu->menu()->popup(QPoint(40, 40));
    settle();
    taken &= visit(QStringLiteral("tray-menu"), menu->menu());
    menu->menu()->hide();

    // A conversation on the first machine: an answered message, then a command waiting for permission.
    if (app.firstClient().connected()) {
        auto &client = app.firstClient();
        // The new chat is selected once the bridge started it; another chat may be selected before.
        const auto before = client.chats().selected();
        detach(client.chats().startThread());
        settleUntil([&] { return client.chats().selected() && client.chats().selected() != before; }, 30000);
        if (const auto chat = client.chats().selected()) {
            ConversationView conversation(client, chat->id);
            conversation.resize(1200, 800);
            conversation.show();
            const auto sendAndWait = [&](const QString &text, const std::function<bool()> &done) {
                client.chats().setComposerDraft(chat->id, text);
                conversation.model().send();
                settleUntil(done, 60000);
            };
            const auto rows = [&client] { return client.chats().entries().size(); };
            sendAndWait(QStringLiteral("hello"), [&] { return rows() >= 2 && client.chats().activeTurn().isEmpty(); });
            sendAndWait(QStringLiteral("run ls"), [&] { return !conversation.model().chatRequests().isEmpty(); });
            settle(400);
            taken &= visit(QStringLiteral("chats-conversation"), &conversation);
            conversation.model().stop();
            settleUntil([&] { return client.chats().activeTurn().isEmpty(); }, 30000);
        }
    }

    // Last, as it may move the first machine to the relay: the relay connection looks for hosts and,
    // when one answers, connects through it.
    const auto relaySection = [&]() -> CloudConnectionSection * {
        auto *connection = openConnection();
        return connection ? connection->findChild<CloudConnectionSection *>() : nullptr;
    };
    if (auto *section = relaySection()) {
        section->consentSwitch()->click();
        section->searchButton()->click();
        settleUntil([section] { return !section->hostRows().isEmpty() || !section->model()->message().isEmpty(); },
                    15000);
        settle();
        taken &= visit(QStringLiteral("main-9-bridges-relay-hosts"), main);
        if (!section->hostRows().isEmpty()) {
            section->hostRows().first()->click();
            settleUntil([&] { return app.firstClient().connected(); }, 30000);
            settle(400);
            // The connection screen, opened again, shows the relay's state.
            if (auto *again = relaySection()) {
                again->searchButton()->click();
                settleUntil([again] { return !again->hostRows().isEmpty(); }, 15000);
                settle();
                taken &= visit(QStringLiteral("main-9-bridges-relay-connected"), main);
            }
        }
    }

    // The paired machines as the Bridges tab lists them (a relay address reads by its host), then the
    // connection screen of another computer, which offers nothing of this computer's own bridge.
    if (auto *bridges = main->findChild<BridgeSettingsView *>()) {
        main->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Bridges));
        bridges->navigation()->popToRoot();
        settle();
        if (auto *scroll = bridges->navigation()->current()->findChild<QScrollArea *>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            settle();
        }
        taken &= visit(QStringLiteral("main-9-bridges-machines"), main);
        if (app.fleet().canAddProfile()) {
            app.fleet().addProfile();
            bridges->openMachine(app.fleet().profiles().last().id);
            settle();
            taken &= visit(QStringLiteral("main-9-bridges-another-computer"), main);
            if (auto *scroll = bridges->navigation()->current()->findChild<QScrollArea *>()) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + 700);
                settle();
                taken &= visit(QStringLiteral("main-9-bridges-another-computer-pairing"), main);
            }
            bridges->navigation()->popToRoot();
            settle();
        }
    }
    return taken;
}

} // namespace ScreenTour
