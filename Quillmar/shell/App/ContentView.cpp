#include "App/ContentView.h"

#include "App/AboutCommands.h"
#include "App/AppSettings.h"
#include "App/FullScreenKeys.h"
#include "App/FullScreenOnOpen.h"
#include "App/HostNavigation.h"
#include "App/PendingBanner.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "BridgeClient/BridgeClient.h"
#include "Fleet/BridgeFleet.h"
#include "Kit/Badge.h"
#include "Kit/ErrorPresenter.h"
#include "Kit/Icons.h"
#include "Kit/Sheet.h"
#include "Kit/Theme.h"
#include "QuillmarUpdates.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A filled circle of a given colour.
class Dot : public QWidget
{
public:
    explicit Dot(QWidget *parent) : QWidget(parent) { setFixedSize(7, 7); }
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color;
};

} // namespace

ContentView::ContentView(BridgeFleet &fleet, BridgeClient &remote, NotificationRequests &requests,
                         HostNavigation &navigation, AppSettings &settings, WindowRouter &router,
                         RegistrationRelay *registration, QWidget *parent)
    : QWidget(parent), m_fleet(fleet), m_remote(remote), m_settings(settings),
      m_openWindow([&router](WindowID identifier) { router.open(identifier); })
{
    setWindowTitle(QStringLiteral("Quillmar"));
    setMinimumSize(960, 680);
    Theme::preferDark(this);
    Theme::useWindowBackground(this);

    ContentModel::Actions actions;
    actions.openWindow = m_openWindow;
    actions.activate = [&router] { router.activate(); };
    actions.showWindow = [this] {
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    };
    actions.isFrontWindow = [this, &router] { return router.lastMainWindow() == this; };
    m_model = new ContentModel(fleet, remote, requests, navigation, std::move(actions), registration, this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setMenuBar(buildMenuBar(router));
    column->addWidget(buildHeader());

    m_message = Theme::paragraph({}, Theme::captionFont(), this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setContentsMargins(8, 8, 8, 8);
    Theme::setTextColor(m_message, Theme::amberColor());
    column->addWidget(m_message);

    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_tabs->setIconSize(QSize(16, 16));
    buildTabs();
    m_queueBadge = new Badge(m_tabs->tabBar());
    column->addWidget(m_tabs, 1);

    m_banner = new PendingBanner(this);
    column->addWidget(m_banner);
    connect(m_banner, &PendingBanner::clicked, m_model, [this] { m_model->setShowApprovals(true); });

    m_fullScreen = new FullScreenOnOpen(this, m_settings.openInFullScreen());
    FullScreenKeys::install(this);
    connect(&m_settings, &AppSettings::openInFullScreenChanged, this,
            [this] { m_fullScreen->setEnabled(m_settings.openInFullScreen()); });

    // A tab the model did not ask for is the user's choice.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index < 0 || index >= ContentModel::tabs().size())
            return;
        const int tag = ContentModel::tabs().at(index).tag;
        if (tag != m_model->section())
            m_model->chooseSection(tag);
    });
    connect(m_model, &ContentModel::sectionChanged, this,
            [this] { m_tabs->setCurrentIndex(indexOfTag(m_model->section())); });
    connect(m_model, &ContentModel::pendingRequestsChanged, this, &ContentView::refreshBanner);
    connect(m_model, &ContentModel::showFreshSetupChanged, this, &ContentView::freshSetupChanged);
    connect(&m_fleet, &BridgeFleet::machinesChanged, this, &ContentView::refreshHeader);
    connect(&m_fleet, &BridgeFleet::queueBadgeCountChanged, this, &ContentView::refreshHeader);
    connect(&m_remote, &BridgeClient::connectedChanged, this, &ContentView::refreshHeader);
    connect(&m_remote, &BridgeClient::connectionMessageChanged, this, &ContentView::refreshMessage);
    m_errors = new ErrorSource(
        this, &m_remote, {QStringLiteral("Quillmar"), QMessageBox::NoIcon}, [this] { return m_remote.error(); },
        [this] { m_model->dismissError(); });
    connect(&m_remote, &BridgeClient::errorChanged, m_errors, &ErrorSource::errorChanged);

    m_tabs->setCurrentIndex(indexOfTag(m_model->section()));
    refreshHeader();
    refreshMessage();
    refreshBanner();
}

ContentView::~ContentView() = default;

QMessageBox *ContentView::errorAlert() const
{
    return m_errors->shownAlert();
}

int ContentView::indexOfTag(int tag)
{
    const auto &tabs = ContentModel::tabs();
    for (int index = 0; index < tabs.size(); ++index) {
        if (tabs.at(index).tag == tag)
            return index;
    }
    return -1;
}

void ContentView::openURL(const QString &link)
{
    m_model->openURL(link);
}

QMenuBar *ContentView::buildMenuBar(WindowRouter &router)
{
    m_menuBar = new QMenuBar(this);
    auto *application = m_menuBar->addMenu(QStringLiteral("Quillmar"));
    application->setObjectName(QStringLiteral("applicationMenu"));
    application->addAction(AboutCommands::makeAboutAction(application, router));
    // The updater adds "Check for Updates…" and "Report a bug…" once it is set up.
    QuillmarUpdates::addApplicationMenu(application);
    return m_menuBar;
}

QWidget *ContentView::buildHeader()
{
    auto *header = new QWidget(this);
    Theme::useWindowBackground(header);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);

    auto *symbol = new QLabel(header);
    const int size = QFontMetrics(Theme::titleFont()).height();
    symbol->setPixmap(Icons::bundled(Icons::markSymbol, Theme::amberColor()).pixmap(size, size));
    row->addWidget(symbol);

    // The product name as a wordmark: a bold leading run and an amber trailing run.
    auto *leading = Theme::label(Theme::wordmarkLeading(), Theme::boldFont(), {}, header);
    auto *trailing = Theme::label(Theme::wordmarkTrailing(), QApplication::font(), Theme::amberColor(), header);
    auto *wordmark = new QHBoxLayout;
    wordmark->setSpacing(0);
    wordmark->addWidget(leading);
    wordmark->addWidget(trailing);
    row->addLayout(wordmark);
    row->addStretch(1);

    auto *dot = new Dot(header);
    m_dot = dot;
    row->addWidget(dot);
    m_machineCount = Theme::secondaryLabel({}, Theme::captionFont(), header);
    row->addWidget(m_machineCount);
    return header;
}

Screen ContentView::screenOfTag(int tag)
{
    switch (ContentModel::Tag(tag)) {
    case ContentModel::Chats:
        return Screen::ChatsView;
    case ContentModel::Projects:
        return Screen::ProjectsView;
    case ContentModel::Browser:
        return Screen::BrowserSurface;
    case ContentModel::Queue:
        return Screen::OutboxView;
    case ContentModel::AppStore:
        return Screen::ProjectAppStoreView;
    case ContentModel::Downloads:
        return Screen::DownloadsSurface;
    case ContentModel::Reports:
        return Screen::ReportsSurface;
    case ContentModel::Usage:
        return Screen::UsageSurface;
    case ContentModel::Bridges:
        break;
    }
    return Screen::BridgeSettingsView;
}

void ContentView::buildTabs()
{
    for (const auto &tab : ContentModel::tabs()) {
        ScreenContext context;
        context.fleet = &m_fleet;
        context.openWindow = m_openWindow;
        context.requests = &m_model->requests();
        // Only the Reports surface has a machine asked for: the one whose reports the user wants to see.
        if (tab.tag == ContentModel::Reports)
            context.preferredProfile = m_model->reportsPreference();
        m_tabs->addTab(ScreenRegistry::current().create(screenOfTag(tab.tag), context), Icons::symbol(tab.symbol),
                       tab.label);
    }
}

void ContentView::refreshHeader()
{
    static_cast<Dot *>(m_dot)->setColor(m_remote.connected() ? Theme::successColor() : Theme::amberColor());
    m_machineCount->setText(m_model->machineCountText());
    // The tab keeps room for the badge only while it shows a count.
    const auto count = m_fleet.queueBadgeCount();
    m_queueBadge->setCount(count);
    m_tabs->tabBar()->setTabButton(indexOfTag(ContentModel::Queue), QTabBar::RightSide,
                                   count > 0 ? m_queueBadge : nullptr);
}

void ContentView::refreshMessage()
{
    m_message->setText(m_remote.connectionMessage());
    m_message->setVisible(!m_remote.connectionMessage().isEmpty());
}

void ContentView::refreshBanner()
{
    if (!m_model->hasPendingRequests()) {
        m_banner->hide();
        return;
    }
    m_banner->present(m_model->bannerSymbol(), m_model->bannerText(), m_model->bannerAccessibleName());
}

void ContentView::freshSetupChanged()
{
    if (!m_model->showFreshSetup()) {
        if (m_freshSetup)
            m_freshSetup->close();
        return;
    }
    // A window kept hidden (tray only) shows its sheet when it is first shown.
    if (m_freshSetup || !isVisible())
        return;
    auto *sheet = new Sheet(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedWidth(600);

    auto font = Theme::title2Font();
    font.setBold(true);
    sheet->addWidget(Theme::paragraph(QStringLiteral("Set up Quillmar on this computer"), font, sheet));
    sheet->addWidget(Theme::paragraph(QStringLiteral("Sign in to ChatGPT/Codex on this computer first. Quillmar "
                                                     "includes its own offline bridge runtime; your projects and "
                                                     "pairing remain on your computer."),
                                      QApplication::font(), sheet));
    ScreenContext setup;
    setup.fleet = &m_fleet;
    sheet->addWidget(ScreenRegistry::current().create(Screen::BridgeSetupView, setup));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    buttons->addWidget(done);
    sheet->contentLayout()->addLayout(buttons);

    // Closing the sheet in any way ends it.
    connect(sheet, &QDialog::finished, m_model, [this] { m_model->setShowFreshSetup(false); });
    m_freshSetup = sheet;
    sheet->present();
}

void ContentView::start()
{
    if (m_started)
        return;
    m_started = true;
    m_model->startupTask();
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    trackPhase();
    if (m_model->showFreshSetup())
        freshSetupChanged();
    // Once the window is on screen, so that the sheet and the windows it opens have it to sit over.
    QTimer::singleShot(0, this, &ContentView::start);
}

void ContentView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    trackPhase();
}

void ContentView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::ActivationChange)
        trackPhase();
}

void ContentView::trackPhase()
{
    const auto phase = scenePhaseOf(isVisible(), isMinimized(), isActiveWindow());
    if (!m_phaseKnown) {
        m_phaseKnown = true;
        m_phase = phase;
        return;
    }
    if (phase == m_phase)
        return;
    const auto old = std::exchange(m_phase, phase);
    m_model->scenePhaseChanged(old, phase);
}
