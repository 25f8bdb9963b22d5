#include "App/Screens.h"

#include "App/AboutView.h"
#include "App/FormSection.h"
#include "App/Placeholder.h"
#include "App/UserGuideSection.h"
#include "Fleet/FleetScreens.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Fleet/BridgeFleet.h"
#include "LocalHost/BridgeInstaller.h"
#include "LocalHost/BridgeSetupView.h"
#include "LocalHost/LocalBridgeController.h"
#include "LocalHost/LocalBridgeControls.h"

#include <QLabel>
#include <QPointer>

namespace {
QWidget *placeholder(const QString &sentence, const QString &symbol = {})
{
    return new Placeholder(sentence, symbol);
}

QWidget *plainText(const QString &sentence)
{
    auto *text = new QLabel(sentence);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    return text;
}

QWidget *sectionPlaceholder(const QString &title, const QString &sentence)
{
    auto *section = new FormSection(title);
    section->addRow(plainText(sentence));
    return section;
}

QString surfaceSentence(const QString &kind)
{
    if (kind == QLatin1String("usage"))
        return QStringLiteral("The account usage and usage limits of each paired machine will be shown here.");
    if (kind == QLatin1String("downloads"))
        return QStringLiteral("The build artifacts and source archives of each paired machine will be offered here.");
    if (kind == QLatin1String("reports"))
        return QStringLiteral("The app reports that each paired machine has received will be listed here.");
    return QStringLiteral("The live view of a paired machine’s window and its ChatGPT browser will be shown here.");
}

QString surfaceSymbol(const QString &kind)
{
    if (kind == QLatin1String("usage"))
        return QStringLiteral("chart.bar");
    if (kind == QLatin1String("downloads"))
        return QStringLiteral("arrow.down.circle");
    if (kind == QLatin1String("reports"))
        return QStringLiteral("envelope.badge");
    return QStringLiteral("globe");
}
} // namespace

Screens &Screens::current()
{
    static Screens screens = application();
    return screens;
}

namespace {
// Points the chosen profile at this computer's freshly installed bridge, gives its client the token
// and waits for the first connection attempt.
QCoro::Task<LocalPairingOutcome> pairLocalBridge(QPointer<BridgeFleet> fleet, QString endpoint, QString token)
{
    auto *owner = requireAlive(fleet);
    QList<LocalProfileCandidate> candidates;
    for (const auto &profile : owner->profiles()) {
        const auto *client = owner->session(profile.id);
        candidates.append({client->endpoint(), client->token()});
    }
    auto choice = chooseLocalBridgeProfile(candidates, endpoint, QStringLiteral("http://127.0.0.1:19876"));
    if (choice.kind == LocalProfileChoice::Kind::FleetFull)
        co_return LocalPairingOutcome::FleetFull;
    if (choice.kind == LocalProfileChoice::Kind::AddNew) {
        owner->addProfile();
        choice.index = int(owner->profiles().size()) - 1;
    }
    QPointer<Remote> client = owner->session(owner->profiles().at(choice.index).id);
    client->setEndpoint(endpoint);
    client->setToken(token);
    co_await requireAlive(client)->connectionDriver()->start();
    co_return LocalPairingOutcome::Connected;
}
} // namespace

Screens Screens::application()
{
    auto screens = placeholders();
    screens.localBridgeControls = [](BridgeFleet &, OpenWindow openWindow) {
        auto *controls = new LocalBridgeControls(LocalBridgeController::shared());
        controls->setOpenWindow(std::move(openWindow));
        return controls;
    };
    screens.bridgeSetup = [](BridgeFleet &fleet) {
        auto *view = new BridgeSetupView;
        QPointer<BridgeFleet> guarded(&fleet);
        view->installer()->setPairLocalProfile(
            [guarded](QString endpoint, QString token) { return pairLocalBridge(guarded, endpoint, token); });
        return view;
    };
    screens.about = [] { return new AboutView; };
    screens.userGuideSection = [] { return new UserGuideSection; };
    installFleetScreens(screens);
    return screens;
}

Screens Screens::placeholders()
{
    Screens screens;
    screens.chats = [](BridgeFleet &) {
        return placeholder(
            QStringLiteral("The chats of every paired machine will be listed here, with the conversation of the "
                           "chosen chat beside them."),
            QStringLiteral("bubble.left.and.bubble.right"));
    };
    screens.projects = [](BridgeFleet &) {
        return placeholder(
            QStringLiteral("The projects of every paired machine will be listed here, with their threads and links."),
            QStringLiteral("folder"));
    };
    screens.queue = [](BridgeFleet &) {
        return placeholder(QStringLiteral("Your queued requests for every paired machine will be listed here."),
                           QStringLiteral("tray.full"));
    };
    screens.appStore = [](BridgeFleet &) {
        return placeholder(
            QStringLiteral("The desktop apps built in your projects on every paired machine will be offered here."),
            QStringLiteral("bag"));
    };
    screens.machineSurface = [](BridgeFleet &, const QString &kind, const QString &) {
        return placeholder(surfaceSentence(kind), surfaceSymbol(kind));
    };
    screens.bridges = [](BridgeFleet &, OpenWindow) {
        return placeholder(QStringLiteral("This computer’s bridge and your paired machines will be managed here."),
                           QStringLiteral("network"));
    };
    screens.approvalReview = [](BridgeFleet &, std::function<void()>) {
        return placeholder(QStringLiteral("The agent’s pending requests from every connected machine will be "
                                          "listed here for you to answer, questions first."),
                           QStringLiteral("questionmark.bubble.fill"));
    };
    screens.localBridgeControls = [](BridgeFleet &, OpenWindow) {
        return placeholder(
            QStringLiteral("The status of this computer’s bridge will be shown here, with start, stop and restart."));
    };
    screens.bridgeSetup = [](BridgeFleet &) {
        return placeholder(QStringLiteral("The installer of this computer’s bridge will run from here."));
    };
    screens.registrationStatus = [](OpenWindow) {
        return plainText(QStringLiteral("The registration of your iPhone for test builds will be shown here."));
    };
    screens.registrationPublisher = [] {
        return placeholder(QStringLiteral("The registration requests you publish builds for will be reviewed here."));
    };
    screens.about = [] {
        return placeholder(QStringLiteral("The version of Quillmar and its publisher will be shown here."));
    };
    screens.userGuideSection = [] {
        return sectionPlaceholder(QStringLiteral("Help"),
                                  QStringLiteral("The user guide and the privacy information will open from here."));
    };
    screens.notificationPreferences = [] {
        return plainText(QStringLiteral("Notification access for this device will be managed here."));
    };
    screens.downloadLocationSettings = [] {
        return sectionPlaceholder(QStringLiteral("Downloads on this device"),
                                  QStringLiteral("The folder where downloads are saved will be chosen here."));
    };
    return screens;
}
