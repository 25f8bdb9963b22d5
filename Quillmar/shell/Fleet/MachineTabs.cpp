#include "Fleet/MachineTabs.h"

#include "Fleet/BridgeFleet.h"
#include "Fleet/MachineBadge.h"
#include "Kit/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace {
constexpr int stripHeight = 46;
constexpr int tabInset = 9;
constexpr qreal tabRadius = 9;

// One tab: the machine's badge on a rounded card while it is the chosen one.
class MachineTab : public QAbstractButton
{
public:
    MachineTab(BridgeFleet *fleet, const QString &host, QWidget *parent) : QAbstractButton(parent)
    {
        setCheckable(true);
        setAutoExclusive(false);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(tabInset, tabInset, tabInset, tabInset);
        auto *badge = new MachineBadge(fleet, host, this);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(badge);
        setAccessibleName(badge->name());
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!isChecked())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), tabRadius, tabRadius);
        painter.fillPath(path, Theme::cardColor());
    }
};
} // namespace

MachineTabs::MachineTabs(BridgeFleet *fleet, QWidget *parent) : QWidget(parent), m_fleet(fleet)
{
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *strip = new QWidget;
    m_row = new QHBoxLayout(strip);
    m_row->setContentsMargins(12, 0, 12, 0);
    m_row->addStretch(1);
    scroll->setWidget(strip);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    setFixedHeight(stripHeight);

    connect(fleet, &BridgeFleet::profilesChanged, this, &MachineTabs::rebuild);
    rebuild();
}

void MachineTabs::setSelection(const QString &profileID)
{
    m_selection = profileID;
    for (const auto &[id, tab] : std::as_const(m_tabs))
        tab->setChecked(id == m_selection);
}

QStringList MachineTabs::tabIDs() const
{
    QStringList ids;
    for (const auto &entry : m_tabs)
        ids.append(entry.first);
    return ids;
}

QAbstractButton *MachineTabs::tab(const QString &profileID) const
{
    for (const auto &[id, tab] : m_tabs) {
        if (id == profileID)
            return tab;
    }
    return nullptr;
}

void MachineTabs::rebuild()
{
    for (const auto &entry : std::as_const(m_tabs))
        delete entry.second;
    m_tabs.clear();
    if (!m_fleet)
        return;
    for (const auto &profile : m_fleet->profiles()) {
        auto *tab = new MachineTab(m_fleet, profile.id, m_row->parentWidget());
        const auto id = profile.id;
        connect(tab, &QAbstractButton::clicked, this, [this, id] {
            setSelection(id);
            Q_EMIT selectionChanged(id);
        });
        m_row->insertWidget(m_row->count() - 1, tab);
        m_tabs.append({id, tab});
    }
    setSelection(m_selection);
}
