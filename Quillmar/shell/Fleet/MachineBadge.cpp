#include "Fleet/MachineBadge.h"

#include "BridgeClient/BridgeClient.h"
#include "Fleet/BridgeFleet.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
constexpr int dotSize = 7;

QPixmap dot(const QColor &color, qreal scale)
{
    QPixmap pixmap(QSize(dotSize, dotSize) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, dotSize, dotSize));
    return pixmap;
}
} // namespace

MachineBadge::MachineBadge(BridgeFleet *fleet, const QString &host, QWidget *parent)
    : QWidget(parent), m_fleet(fleet), m_host(host), m_dot(new QLabel(this)), m_name(new QLabel(this)),
      m_offline(new QLabel(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(m_dot, 0, Qt::AlignVCenter);
    layout->addWidget(m_name, 0, Qt::AlignVCenter);
    layout->addWidget(m_offline, 0, Qt::AlignVCenter);

    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Theme::captionFont());
    Theme::setTextColor(m_name, Theme::secondaryTextColor());

    const int markSize = QFontMetrics(Theme::caption2Font()).height();
    m_offline->setPixmap(Icons::bundled(QStringLiteral("wifi.slash"), Theme::amberColor()).pixmap(markSize));
    m_offline->setAccessibleName(QStringLiteral("Offline"));
    m_offline->setToolTip(QStringLiteral("Offline"));

    connect(fleet, &BridgeFleet::profilesChanged, this, [this] {
        bindClient();
        refresh();
    });
    bindClient();
    refresh();
}

void MachineBadge::bindClient()
{
    if (m_client)
        disconnect(m_client, nullptr, this, nullptr);
    if (!m_fleet)
        return;
    m_client = m_fleet->client(m_host);
    connect(m_client, &BridgeClient::machineNameChanged, this, &MachineBadge::refresh);
    connect(m_client, &BridgeClient::connectedChanged, this, &MachineBadge::refresh);
}

QString MachineBadge::name() const
{
    return m_name->text();
}

bool MachineBadge::showsOffline() const
{
    return !m_offline->isHidden();
}

void MachineBadge::refresh()
{
    if (!m_fleet)
        return;
    const auto profile = m_fleet->profile(m_host);
    m_color = BridgeFleet::machineColor(profile.slot);
    m_dot->setPixmap(dot(m_color, devicePixelRatioF()));
    m_name->setText(profile.name);
    m_offline->setHidden(m_fleet->client(m_host)->connected());
}
