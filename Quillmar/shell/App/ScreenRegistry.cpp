#include "App/ScreenRegistry.h"

#include "Kit/FormSection.h"
#include "Kit/Placeholder.h"

#include <QLabel>

namespace {
// How a placeholder stands in: a centred sentence, a plain line in a form row, or a form section.
enum class Stand
{
    View,
    Text,
    Section
};

struct Entry
{
    Screen screen;
    const char *name;
    Stand stand;
    QString sentence;
    QString symbol;       // Stand::View
    QString sectionTitle; // Stand::Section
};

const QList<Entry> &entries()
{
    static const QList<Entry> table{
        {Screen::ChatsView,
         "ChatsView",
         Stand::View,
         QStringLiteral("The chats of every paired machine will be listed here, with the conversation of the chosen "
                        "chat beside them."),
         QStringLiteral("bubble.left.and.bubble.right"),
         {}},
        {Screen::ProjectsView,
         "ProjectsView",
         Stand::View,
         QStringLiteral("The projects of every paired machine will be listed here, with their threads and links."),
         QStringLiteral("folder"),
         {}},
        {Screen::OutboxView,
         "OutboxView",
         Stand::View,
         QStringLiteral("Your queued requests for every paired machine will be listed here."),
         QStringLiteral("tray.full"),
         {}},
        {Screen::ProjectAppStoreView,
         "ProjectAppStoreView",
         Stand::View,
         QStringLiteral("The desktop apps built in your projects on every paired machine will be offered here."),
         QStringLiteral("bag"),
         {}},
        {Screen::BridgeSettingsView,
         "BridgeSettingsView",
         Stand::View,
         QStringLiteral("This computer\u2019s bridge and your paired machines will be managed here."),
         QStringLiteral("network"),
         {}},
        {Screen::BrowserSurface,
         "BrowserSurface",
         Stand::View,
         QStringLiteral("The live view of a paired machine\u2019s window and its ChatGPT browser will be shown here."),
         QStringLiteral("globe"),
         {}},
        {Screen::DownloadsSurface,
         "DownloadsSurface",
         Stand::View,
         QStringLiteral("The build artifacts and source archives of each paired machine will be offered here."),
         QStringLiteral("arrow.down.circle"),
         {}},
        {Screen::ReportsSurface,
         "ReportsSurface",
         Stand::View,
         QStringLiteral("The app reports that each paired machine has received will be listed here."),
         QStringLiteral("envelope.badge"),
         {}},
        {Screen::UsageSurface,
         "UsageSurface",
         Stand::View,
         QStringLiteral("The account usage and usage limits of each paired machine will be shown here."),
         QStringLiteral("chart.bar"),
         {}},
        {Screen::ApprovalReviewView,
         "ApprovalReviewView",
         Stand::View,
         QStringLiteral("The agent\u2019s pending requests from every connected machine will be listed here for you to "
                        "answer, questions first."),
         QStringLiteral("questionmark.bubble.fill"),
         {}},
        {Screen::LocalBridgeControls,
         "LocalBridgeControls",
         Stand::View,
         QStringLiteral("The status of this computer\u2019s bridge will be shown here, with start, stop and restart."),
         {},
         {}},
        {Screen::BridgeSetupView,
         "BridgeSetupView",
         Stand::View,
         QStringLiteral("The installer of this computer\u2019s bridge will run from here."),
         {},
         {}},
        {Screen::RegistrationStatusView,
         "RegistrationStatusView",
         Stand::Text,
         QStringLiteral("The registration of your iPhone for test builds will be shown here."),
         {},
         {}},
        {Screen::RegistrationPublisherView,
         "RegistrationPublisherView",
         Stand::View,
         QStringLiteral("The registration requests you publish builds for will be reviewed here."),
         {},
         {}},
        {Screen::AboutView,
         "AboutView",
         Stand::View,
         QStringLiteral("The version of Quillmar and its publisher will be shown here."),
         {},
         {}},
        {Screen::UserGuideSection,
         "UserGuideSection",
         Stand::Section,
         QStringLiteral("The user guide and the privacy information will open from here."),
         {},
         QStringLiteral("Help")},
        {Screen::NotificationPreferencesView,
         "NotificationPreferencesView",
         Stand::Text,
         QStringLiteral("Notification access for this device will be managed here."),
         {},
         {}},
        {Screen::DownloadLocationSettings,
         "DownloadLocationSettings",
         Stand::Section,
         QStringLiteral("The folder where downloads are saved will be chosen here."),
         {},
         QStringLiteral("Downloads on this device")},
        {Screen::RelayServerSection,
         "RelayServerSection",
         Stand::Section,
         QStringLiteral("The relay server that your computers share will be set up here."),
         {},
         QStringLiteral("Relay server")},
        {Screen::CloudHostSettings,
         "CloudHostSettings",
         Stand::Text,
         QStringLiteral("Hosting this computer\u2019s bridge through your relay server will be switched on here."),
         {},
         {}},
        {Screen::BrowserView,
         "BrowserView",
         Stand::View,
         QStringLiteral("The live view of this machine\u2019s window and its ChatGPT browser will be shown here."),
         {},
         {}},
        {Screen::DownloadsView,
         "DownloadsView",
         Stand::View,
         QStringLiteral("The build artifacts and source archives of this machine will be offered here."),
         {},
         {}},
        {Screen::AppReportMailbox,
         "AppReportMailbox",
         Stand::View,
         QStringLiteral("The app reports that this machine has received will be listed here."),
         {},
         {}},
        {Screen::UsageView,
         "UsageView",
         Stand::View,
         QStringLiteral("The account usage and usage limits of this machine will be shown here."),
         {},
         {}},
        {Screen::CloudConnectionSection,
         "CloudConnectionSection",
         Stand::View,
         QStringLiteral("Connections through a relay server are set up here."),
         {},
         {}},
        {Screen::ApplicationApprovalControl,
         "ApplicationApprovalControl",
         Stand::View,
         QStringLiteral("The saved application approval of this machine\u2019s bridge will be managed here."),
         {},
         {}},
        {Screen::ProjectLocationSettings,
         "ProjectLocationSettings",
         Stand::View,
         QStringLiteral("The project and download folders of this machine will be chosen here."),
         {},
         {}},
        {Screen::RequestDiagnosticsView,
         "RequestDiagnosticsView",
         Stand::View,
         QStringLiteral("The requests this machine\u2019s bridge could not handle will be listed here."),
         {},
         {}},
        {Screen::TransferHistoryView,
         "TransferHistoryView",
         Stand::View,
         QStringLiteral("The project transfers of this machine will be listed here."),
         {},
         {}},
        {Screen::PushSettingsView,
         "PushSettingsView",
         Stand::View,
         QStringLiteral("Background push and the primary bridge will be set up here."),
         {},
         {}},
        {Screen::MobileInstallerSection,
         "MobileInstallerSection",
         Stand::Section,
         QStringLiteral("The Quillmar iPhone app will be installed on your paired iPhone from here."),
         {},
         QStringLiteral("Quillmar for iPhone")},
        {Screen::QuillmarInstallLinksSection,
         "QuillmarInstallLinksSection",
         Stand::Section,
         QStringLiteral("Installation links for Quillmar’s own iPhone builds will be listed here."),
         {},
         QStringLiteral("Quillmar install links")},
        {Screen::OtherIOSInstallerSection,
         "OtherIOSInstallerSection",
         Stand::Section,
         QStringLiteral("The chosen project’s iPhone and iPad builds will be installed on a paired device from "
                        "here."),
         {},
         QStringLiteral("Install on iPhone or iPad")},
        {Screen::DeviceRegistrationView,
         "DeviceRegistrationView",
         Stand::View,
         QStringLiteral("The registration of this iPhone with the publisher, and the import of its approved build, "
                        "will be done here."),
         {},
         {}},
        {Screen::OtherIOSAppsLibrarySection,
         "OtherIOSAppsLibrarySection",
         Stand::Section,
         QStringLiteral("The iPhone and iPad apps built on every paired machine will be listed here."),
         {},
         QStringLiteral("iPhone and iPad apps")},
    };
    return table;
}

const Entry &entry(Screen screen)
{
    const auto &table = entries();
    Q_ASSERT(table.size() == qsizetype(Screen::OtherIOSAppsLibrarySection) + 1 &&
             table.at(qsizetype(screen)).screen == screen);
    return table.at(qsizetype(screen));
}

QLabel *plainText(const QString &sentence, QWidget *parent)
{
    auto *text = new QLabel(sentence, parent);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    return text;
}

QWidget *placeholder(Screen screen, QWidget *parent)
{
    const auto &stand = entry(screen);
    QWidget *widget = nullptr;
    switch (stand.stand) {
    case Stand::View:
        widget = new Placeholder(stand.sentence, stand.symbol, parent);
        break;
    case Stand::Text:
        widget = plainText(stand.sentence, parent);
        break;
    case Stand::Section: {
        auto *section = new FormSection(stand.sectionTitle, parent);
        section->addRow(plainText(stand.sentence, nullptr));
        widget = section;
        break;
    }
    }
    widget->setObjectName(QString::fromLatin1(stand.name));
    return widget;
}
} // namespace

ScreenRegistry::ScreenRegistry() = default;

ScreenRegistry &ScreenRegistry::current()
{
    static ScreenRegistry registry;
    return registry;
}

void ScreenRegistry::install(Screen screen, Factory factory)
{
    m_factories.at(std::size_t(screen)) = std::move(factory);
}

bool ScreenRegistry::isInstalled(Screen screen) const
{
    return bool(m_factories.at(std::size_t(screen)));
}

QWidget *ScreenRegistry::create(Screen screen, const ScreenContext &context) const
{
    if (const auto &factory = m_factories.at(std::size_t(screen)))
        return factory(context);
    return placeholder(screen, context.parent);
}

QString ScreenRegistry::name(Screen screen)
{
    return QString::fromLatin1(entry(screen).name);
}
