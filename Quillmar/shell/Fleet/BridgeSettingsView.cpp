#include "Fleet/BridgeSettingsView.h"

#include "App/ScreenRegistry.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/ConnectionView.h"
#include "Fleet/MachineBadge.h"
#include "Fleet/PairedMachinesModel.h"
#include "Kit/FormSection.h"
#include "Kit/Icons.h"
#include "Kit/MessageLine.h"
#include "Kit/NavigationStack.h"
#include "Kit/Theme.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

// One paired machine: its badge, address and state; opens its connection screen.
class MachineRow : public QWidget
{
public:
    MachineRow(BridgeFleet *fleet, const QString &host, std::function<void()> open, QWidget *parent)
        : QWidget(parent), m_fleet(fleet), m_host(host), m_open(std::move(open))
    {
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("machineRow"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *column = new QVBoxLayout;
        column->setSpacing(6);
        column->addWidget(new MachineBadge(fleet, host, this), 0, Qt::AlignLeft);
        m_endpoint = Theme::secondaryLabel(QString(), Theme::caption2Font(), this);
        m_endpoint->setWordWrap(true);
        column->addWidget(m_endpoint);
        m_state = Theme::label(QString(), Theme::caption2Font(), {}, this);
        column->addWidget(m_state);
        m_offlineReason = new MessageLine(this);
        m_offlineReason->setObjectName(QStringLiteral("offlineReason"));
        m_offlineReason->setFont(Theme::caption2Font());
        // The row opens on a click anywhere, this line included.
        m_offlineReason->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(m_offlineReason);
        layout->addLayout(column, 1);

        if (fleet->canRemoveProfile(host)) {
            m_remove = new QPushButton(QStringLiteral("Remove"), this);
            m_remove->setObjectName(QStringLiteral("removeButton"));
            Theme::setTextColor(m_remove, Theme::errorColor());
            QObject::connect(m_remove, &QPushButton::clicked, this, [this] { remove(); });
            layout->addWidget(m_remove, 0, Qt::AlignVCenter);
        }
        auto *chevron = new QLabel(this);
        chevron->setPixmap(Icons::symbol(QStringLiteral("chevron.right"), Theme::secondaryTextColor()).pixmap(14));
        layout->addWidget(chevron, 0, Qt::AlignVCenter);
    }

    void showMachine(const QModelIndex &machine)
    {
        m_endpoint->setText(machine.data(PairedMachinesModel::AddressRole).toString());
        m_state->setText(machine.data(PairedMachinesModel::StateRole).toString());
        m_offlineReason->setWarning(machine.data(PairedMachinesModel::OfflineReasonRole).toString());
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_open();
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (!m_remove)
            return;
        QMenu menu(this);
        auto *remove = menu.addAction(QStringLiteral("Remove bridge"));
        if (menu.exec(event->globalPos()) == remove)
            this->remove();
    }

private:
    void remove()
    {
        // Removal is immediate, as a full swipe would be; the row goes when the list loses it.
        if (m_fleet)
            QMetaObject::invokeMethod(
                m_fleet,
                [fleet = m_fleet, host = m_host] {
                    if (fleet)
                        fleet->removeProfile(host);
                },
                Qt::QueuedConnection);
    }

    QPointer<BridgeFleet> m_fleet;
    QString m_host;
    std::function<void()> m_open;
    QLabel *m_endpoint;
    QLabel *m_state;
    MessageLine *m_offlineReason;
    QPushButton *m_remove = nullptr;
};

BridgeSettingsView::BridgeSettingsView(BridgeFleet *fleet, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent), m_fleet(fleet), m_openWindow(std::move(openWindow))
{
    m_navigation = new NavigationStack(buildList(), QStringLiteral("Bridges"), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigation);

    auto *machines = &fleet->machineList();
    connect(machines, &PairedMachinesModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insertRows(first, last); });
    connect(machines, &PairedMachinesModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = last; row >= first; --row)
            delete m_machineRows.takeAt(row);
    });
    connect(machines, &PairedMachinesModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    showRow(row);
            });
    connect(fleet, &BridgeFleet::profilesChanged, this, &BridgeSettingsView::profilesChanged);
    insertRows(0, machines->rowCount() - 1);
    profilesChanged();
}

// Told once, at the top where it is seen, when the saved list of machines could not be read; hidden
// otherwise.
QWidget *BridgeSettingsView::buildStoredProfilesNotice()
{
    auto *notice = new QWidget;
    notice->setObjectName(QStringLiteral("storedProfilesNotice"));
    auto *noticeLayout = new QHBoxLayout(notice);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    auto *noticeLine = new MessageLine(notice);
    noticeLine->setObjectName(QStringLiteral("storedProfilesNoticeLine"));
    noticeLayout->addWidget(noticeLine, 1);
    auto *dismiss = new QPushButton(QStringLiteral("Dismiss"), notice);
    dismiss->setObjectName(QStringLiteral("dismissStoredProfilesNotice"));
    dismiss->setFlat(true);
    dismiss->setFont(Theme::captionFont());
    connect(dismiss, &QPushButton::clicked, this, [this] {
        if (m_fleet)
            m_fleet->dismissStoredProfilesNotice();
    });
    noticeLayout->addWidget(dismiss, 0, Qt::AlignTop);
    const auto showNotice = [this, notice, noticeLine] {
        const auto text = m_fleet ? m_fleet->storedProfilesNotice() : QString();
        noticeLine->setWarning(text);
        notice->setVisible(!text.isEmpty());
    };
    connect(m_fleet, &BridgeFleet::storedProfilesNoticeChanged, notice, showNotice);
    showNotice();
    return notice;
}

QWidget *BridgeSettingsView::buildList()
{
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(12, 12, 12, 12);
    auto *form = new Form(page);
    pageLayout->addWidget(form);

    form->addWidget(buildStoredProfilesNotice());
    auto *local = form->addSection(QStringLiteral("This computer\u2019s bridge"));
    const auto &screens = ScreenRegistry::current();
    ScreenContext context;
    context.fleet = m_fleet;
    context.openWindow = m_openWindow;
    local->addRow(screens.create(Screen::LocalBridgeControls, context));

    auto *app = form->addSection(QStringLiteral("App settings"));
    auto *settings =
        new QPushButton(Icons::symbol(QStringLiteral("gearshape")), QStringLiteral("Window and appearance\u2026"));
    settings->setFlat(true);
    settings->setStyleSheet(QStringLiteral("text-align: left;"));
    connect(settings, &QPushButton::clicked, this, [this] {
        if (m_openWindow)
            m_openWindow(WindowID::Settings);
    });
    app->addRow(settings);

    form->addWidget(screens.create(Screen::UserGuideSection));

    auto *notifications = form->addSection(QStringLiteral("Notifications on this device"));
    notifications->addRow(screens.create(Screen::NotificationPreferencesView));
    auto *push = new QPushButton(QStringLiteral("Background push and primary bridge\u2026"));
    push->setFlat(true);
    push->setStyleSheet(QStringLiteral("text-align: left;"));
    connect(push, &QPushButton::clicked, this, [this] {
        ScreenContext fleetOnly;
        fleetOnly.fleet = m_fleet;
        m_navigation->push(ScreenRegistry::current().create(Screen::PushSettingsView, fleetOnly),
                           QStringLiteral("Background push"));
    });
    notifications->addRow(push);

    auto *machines = form->addSection(QStringLiteral("Paired machines \u00b7 up to 5"));
    auto *rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(14);
    machines->addRow(rows);
    m_addButton =
        new QPushButton(Icons::symbol(QStringLiteral("plus")), QStringLiteral("Add another computer’s bridge"));
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        if (m_fleet)
            m_fleet->addProfile();
    });
    machines->addRow(m_addButton);

    auto *footer = new FormSection;
    footer->addRow(Theme::caption(QStringLiteral("Projects and chats from every paired machine appear together. Each "
                                                 "machine keeps its color. Open a machine above to pair, reconnect or "
                                                 "change its bridge name.")));
    form->addSection(footer);
    return page;
}

QWidget *BridgeSettingsView::machineRow(const QString &profileID) const
{
    const int row = m_fleet ? m_fleet->machineList().rowOf(profileID) : -1;
    return row < 0 ? nullptr : m_machineRows.at(row);
}

void BridgeSettingsView::openMachine(const QString &profileID)
{
    if (!m_fleet)
        return;
    auto *screen = new ConnectionView(m_fleet->session(profileID), m_openWindow);
    connect(screen, &ConnectionView::openScreen, m_navigation, &NavigationStack::push);
    m_navigation->popToRoot();
    m_navigation->push(screen, QStringLiteral("Connect"));
    m_openMachine = profileID;
}

void BridgeSettingsView::insertRows(int first, int last)
{
    const auto &machines = m_fleet->machineList();
    for (int row = first; row <= last; ++row) {
        const auto id = machines.index(row).data(PairedMachinesModel::ProfileIDRole).toString();
        auto *widget = new MachineRow(
            m_fleet, id, [this, id] { openMachine(id); }, m_rows->parentWidget());
        m_rows->insertWidget(row, widget);
        m_machineRows.insert(row, widget);
        showRow(row);
    }
}

void BridgeSettingsView::showRow(int row)
{
    m_machineRows.at(row)->showMachine(m_fleet->machineList().index(row));
}

void BridgeSettingsView::profilesChanged()
{
    if (!m_fleet)
        return;
    m_addButton->setEnabled(m_fleet->canAddProfile());
    // The screens of a machine that was removed have nothing left to show.
    if (!m_openMachine.isEmpty() && m_fleet->machineList().rowOf(m_openMachine) < 0) {
        m_navigation->popToRoot();
        m_openMachine.clear();
    }
}
