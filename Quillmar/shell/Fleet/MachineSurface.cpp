#include "Fleet/MachineSurface.h"

#include "Fleet/BridgeFleet.h"
#include "Fleet/MachineTabs.h"
#include "Fleet/PreferredProfile.h"

#include <QShowEvent>
#include <QVBoxLayout>

namespace {
const QString browserKind = QStringLiteral("browser");
}

MachineSurface::MachineSurface(BridgeFleet *fleet, const QString &kind, const PreferredProfile *preferredProfile,
                               QWidget *parent)
    : QWidget(parent), m_fleet(fleet), m_kind(kind),
      m_preferredProfile(preferredProfile ? preferredProfile->profileID() : QString()),
      m_tabs(new MachineTabs(fleet, this)), m_layout(new QVBoxLayout(this))
{
    if (preferredProfile) {
        connect(preferredProfile, &PreferredProfile::profileIDChanged, this,
                [this, preferredProfile] { setPreferredProfile(preferredProfile->profileID()); });
    }
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_tabs);

    connect(m_tabs, &MachineTabs::selectionChanged, this, &MachineSurface::select);
    connect(fleet, &BridgeFleet::profilesChanged, this, &MachineSurface::refresh);
    connect(fleet, &BridgeFleet::browserProfileChanged, this, [this] {
        if (m_kind == browserKind && m_fleet && !m_fleet->browserProfile().isEmpty())
            select(m_fleet->browserProfile());
    });
    refresh();
}

Screen MachineSurface::screenOf(const QString &kind)
{
    if (kind == QLatin1String("usage"))
        return Screen::UsageView;
    if (kind == QLatin1String("downloads"))
        return Screen::DownloadsView;
    if (kind == QLatin1String("reports"))
        return Screen::AppReportMailbox;
    return Screen::BrowserView;
}

QString MachineSurface::host() const
{
    if (!m_fleet)
        return {};
    const auto &profiles = m_fleet->profiles();
    const bool exists = std::any_of(profiles.cbegin(), profiles.cend(),
                                    [this](const BridgeProfile &profile) { return profile.id == m_selected; });
    return exists ? m_selected : profiles.first().id;
}

void MachineSurface::setPreferredProfile(const QString &profileID)
{
    if (m_preferredProfile == profileID)
        return;
    m_preferredProfile = profileID;
    if (!profileID.isEmpty())
        select(profileID);
}

void MachineSurface::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous() || !m_fleet)
        return;
    if (m_kind == browserKind && !m_fleet->browserProfile().isEmpty())
        select(m_fleet->browserProfile());
    else if (!m_preferredProfile.isEmpty())
        select(m_preferredProfile);
}

void MachineSurface::select(const QString &profileID)
{
    m_selected = profileID;
    refresh();
}

void MachineSurface::refresh()
{
    if (!m_fleet)
        return;
    const auto shown = host();
    m_tabs->setSelection(shown);
    if (m_screen && shown == m_screenHost)
        return;
    delete m_screen;
    m_screenHost = shown;
    ScreenContext context;
    context.fleet = m_fleet;
    context.client = m_fleet->client(shown);
    context.parent = this;
    m_screen = ScreenRegistry::current().create(screenOf(m_kind), context);
    m_layout->addWidget(m_screen, 1);
}
