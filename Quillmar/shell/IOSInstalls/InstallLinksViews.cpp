#include "IOSInstalls/InstallLinksViews.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Json.h"
#include "Fleet/BridgeFleet.h"
#include "IOSInstalls/HostInstallLinks.h"
#include "IOSInstalls/InstallLinkPublisher.h"
#include "IOSInstalls/JsonRowsList.h"
#include "IOSInstalls/OtherIOSInstallerModel.h"
#include "IOSInstalls/QuillmarInstallLinks.h"
#include "Kit/ConfirmationBox.h"
#include "Kit/FormSection.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using RowParts::line;
using RowParts::spinner;
using RowParts::text;

HostInstallLinksView::HostInstallLinksView(HostInstallLinks *links, QWidget *parent) : QWidget(parent), m_links(links)
{
    setObjectName(QStringLiteral("IOSHostInstallLinks"));
    links->setParent(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    m_machine = line(Theme::headlineFont(), {}, "machine");
    m_machine->setWordWrap(false);
    header->addWidget(m_machine);
    m_offline = RowParts::offlineMark(QStringLiteral("Offline \u00b7 saved links"));
    header->addWidget(m_offline);
    header->addStretch(1);
    m_refresh = new QPushButton(QStringLiteral("Refresh"));
    m_refresh->setObjectName(QStringLiteral("refresh"));
    connect(m_refresh, &QPushButton::clicked, m_links, [this] { detach(m_links->refresh()); });
    header->addWidget(m_refresh);
    column->addLayout(header);
    m_message = line(Theme::captionFont(), Theme::amberColor(), "message");
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);
    m_status = line(Theme::captionFont(), Theme::secondaryTextColor(), "status");
    column->addWidget(m_status);
    m_empty = line(Theme::captionFont(), Theme::secondaryTextColor(), "empty");
    m_empty->setText(QStringLiteral("No saved installation links on this computer."));
    column->addWidget(m_empty);
    m_rows = new JsonRowsList(
        m_links->visibleRows(), [this] { return makeRow(); },
        [this](QWidget *row, const QJsonObject &release) { fillRow(row, release); });
    column->addWidget(m_rows);

    auto *model = m_links->visibleRows();
    connect(model, &QAbstractItemModel::rowsInserted, this, &HostInstallLinksView::updateState);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &HostInstallLinksView::updateState);
    connect(model, &QAbstractItemModel::modelReset, this, &HostInstallLinksView::updateState);
    for (auto signal : {&HostInstallLinks::messageChanged, &HostInstallLinks::refreshingChanged,
                        &HostInstallLinks::connectedChanged, &HostInstallLinks::revokingChanged})
        connect(m_links, signal, this, &HostInstallLinksView::updateState);
    // The revoke buttons follow the connection.
    connect(m_links, &HostInstallLinks::connectedChanged, m_rows, &JsonRowsList::refill);
    if (auto *remote = m_links->remote())
        connect(remote, &BridgeClient::machineNameChanged, this, &HostInstallLinksView::updateState);
    updateState();
}

QWidget *HostInstallLinksView::makeRow()
{
    auto *row = new QWidget;
    auto *lines = RowParts::column(row, "release", 0, 3);
    lines->addWidget(line(Theme::headlineFont(), {}, "name"));
    lines->addWidget(line(Theme::captionFont(), {}, "versionLine"));
    lines->addWidget(line(Theme::caption2Font(), Theme::secondaryTextColor(), "bundle"));
    lines->addWidget(line(Theme::captionFont(), Theme::secondaryTextColor(), "releaseMessage"));
    lines->addWidget(spinner("preparing"));
    lines->addWidget(line(Theme::caption2Font(), {}, "expiry"));
    auto *actions = new QWidget;
    actions->setObjectName(QStringLiteral("actions"));
    auto *buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto *open = new QPushButton(QStringLiteral("Open installer"));
    open->setObjectName(QStringLiteral("open"));
    auto *share = new QPushButton(Icons::symbolOr(QStringLiteral("square.and.arrow.up"), QStringLiteral("edit-copy")),
                                  QStringLiteral("Share link"));
    share->setObjectName(QStringLiteral("share"));
    auto *revoke = new QPushButton(QStringLiteral("Revoke link"));
    revoke->setObjectName(QStringLiteral("revoke"));
    revoke->setFont(Theme::captionFont());
    Theme::setTextColor(revoke, Theme::errorColor());
    buttons->addWidget(open);
    buttons->addWidget(share);
    buttons->addStretch(1);
    buttons->addWidget(revoke);
    lines->addWidget(actions);
    auto *address = line(Theme::caption2Font(), Theme::secondaryTextColor(), "address");
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lines->addWidget(address);
    lines->addWidget(line(Theme::captionFont(), Theme::amberColor(), "expired"));
    // The buttons act on the row's release as it is when pressed.
    connect(open, &QPushButton::clicked, this, [row] {
        if (const auto url = HostInstallLinks::installerURL(row->property("release").toJsonObject()))
            QDesktopServices::openUrl(*url);
    });
    connect(share, &QPushButton::clicked, this, [this, row] { this->share(row->property("release").toJsonObject()); });
    connect(revoke, &QPushButton::clicked, this,
            [this, row] { m_links->askToRevoke(text(row->property("release").toJsonObject(), u"id")); });
    return row;
}

void HostInstallLinksView::fillRow(QWidget *row, const QJsonObject &release)
{
    row->setProperty("release", release);
    const auto status = text(release, u"status");
    RowParts::setLine(row, "name", text(release, u"name"));
    RowParts::setLine(row, "versionLine", HostInstallLinks::versionLine(release));
    RowParts::setLine(row, "bundle", text(release, u"bundleIdentifier"));
    auto *message = row->findChild<QLabel *>(QStringLiteral("releaseMessage"));
    message->setText(text(release, u"message"));
    Theme::setTextColor(message, status == u"ready" ? Theme::secondaryTextColor() : Theme::amberColor());
    row->findChild<QProgressBar *>(QStringLiteral("preparing"))
        ->setVisible(status == u"exporting" || status == u"validating");
    const bool block = HostInstallLinks::hasLinkBlock(release);
    const bool live = block && !m_links->isExpired(release);
    auto *expiry = row->findChild<QLabel *>(QStringLiteral("expiry"));
    expiry->setVisible(block);
    if (block)
        expiry->setText(HostInstallLinks::expiryLine(release));
    row->findChild<QWidget *>(QStringLiteral("actions"))->setVisible(live);
    row->findChild<QPushButton *>(QStringLiteral("revoke"))->setEnabled(m_links->connected());
    auto *address = row->findChild<QLabel *>(QStringLiteral("address"));
    address->setVisible(live);
    address->setText(live ? HostInstallLinks::installerURL(release)->toString() : QString());
    auto *expired = row->findChild<QLabel *>(QStringLiteral("expired"));
    expired->setText(QStringLiteral("Expired. Create a new installation link."));
    expired->setVisible(block && !live);
}

void HostInstallLinksView::share(const QJsonObject &release)
{
    const auto url = HostInstallLinks::installerURL(release);
    if (!url)
        return;
    // No share sheet here: the address goes to the clipboard with its subject and message, and the list says so.
    QGuiApplication::clipboard()->setText(HostInstallLinks::shareSubject(release) + QLatin1Char('\n') +
                                          HostInstallLinks::shareMessage(release) + QLatin1Char('\n') +
                                          url->toString());
    m_status->setText(QStringLiteral("Installation link copied to the clipboard."));
    m_status->setVisible(true);
}

void HostInstallLinksView::updateState()
{
    m_machine->setText(m_links->remote() ? m_links->remote()->machineName() : QString());
    m_offline->setVisible(!m_links->connected());
    m_refresh->setEnabled(m_links->canRefresh());
    m_message->setText(m_links->message());
    m_message->setVisible(!m_links->message().isEmpty());
    m_status->setVisible(!m_status->text().isEmpty());
    m_empty->setVisible(m_links->visibleRows()->rowCount() == 0);
    followConfirmation(
        m_confirmation, this, m_links->revoking().has_value(),
        {QStringLiteral("Revoke link"),
         QStringLiteral("Revoke this installation link? Installed apps and their data remain unchanged."),
         QStringLiteral("Revoke link"),
         [links = QPointer<HostInstallLinks>(m_links)] { return links && links->revoking(); },
         [links = QPointer<HostInstallLinks>(m_links)](bool confirmed) {
             if (!links)
                 return;
             if (confirmed)
                 links->confirmRevoke();
             else
                 links->cancelRevoke();
         }});
}

void HostInstallLinksView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_links->startWatching();
}

void HostInstallLinksView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_links->stopWatching();
}

IOSInstallLinksSection::IOSInstallLinksSection(BridgeClient *remote, BridgeFleet *fleet, QWidget *parent)
    : QWidget(parent), m_remote(remote), m_fleet(fleet), m_publisher(new InstallLinkPublisher(remote, this)),
      m_finder(new QuillmarInstallLinks(remote, this))
{
    setObjectName(QStringLiteral("QuillmarInstallLinksSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *section = new FormSection(QStringLiteral("Quillmar installation links"));
    column->addWidget(section);

    auto *top = new QWidget;
    auto *lines = new QVBoxLayout(top);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(
        Theme::caption(QStringLiteral("Share a private installation link for Quillmar, opened in Safari on "
                                      "the iPhone. The hosting computer and Tailscale must remain "
                                      "online.")));
    section->addRow(top);
    m_builds = new QComboBox;
    m_builds->setObjectName(QStringLiteral("buildPicker"));
    m_builds->setAccessibleName(QStringLiteral("Build for installation link"));
    section->addRow(QStringLiteral("Build for installation link"), m_builds);

    auto *actions = new QWidget;
    auto *actionLines = new QVBoxLayout(actions);
    actionLines->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    m_publish = new QPushButton(QStringLiteral("Create signed installation link"));
    m_publish->setObjectName(QStringLiteral("publish"));
    buttons->addWidget(m_publish);
    m_progress = spinner("working");
    buttons->addWidget(m_progress);
    buttons->addStretch(1);
    actionLines->addLayout(buttons);
    m_message = line(Theme::captionFont(), Theme::amberColor(), "message");
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    actionLines->addWidget(m_message);
    actionLines->addWidget(Theme::caption(
        QStringLiteral("Select an existing Ad Hoc IPA; an Xcode archive cannot be exported on this computer. "
                       "Devices must already be registered with the app\u2019s signing team. "
                       "Link creation does not register devices or install the app.")));
    section->addRow(actions);

    auto *lists = new QWidget;
    m_listsColumn = new QVBoxLayout(lists);
    m_listsColumn->setContentsMargins(0, 0, 0, 0);
    m_listsColumn->setSpacing(16);
    section->addRow(lists);

    connect(m_builds, &QComboBox::activated, this,
            [this](int index) { m_publisher->setSelected(m_builds->itemData(index).toString()); });
    connect(m_publish, &QPushButton::clicked, m_publisher, [this] { detach(m_publisher->publish()); });
    connect(m_finder, &QuillmarInstallLinks::projectIDChanged, this,
            [this] { m_publisher->setProjectID(m_finder->projectID()); });
    connect(m_finder, &QuillmarInstallLinks::artifactsChanged, this,
            [this] { m_publisher->setArtifacts(m_finder->artifacts()); });
    connect(m_publisher, &InstallLinkPublisher::artifactsChanged, this, &IOSInstallLinksSection::fillBuilds);
    connect(m_publisher, &InstallLinkPublisher::selectedChanged, this, &IOSInstallLinksSection::fillBuilds);
    for (auto signal : {&InstallLinkPublisher::stateChanged, &InstallLinkPublisher::messageChanged})
        connect(m_publisher, signal, this, &IOSInstallLinksSection::updateState);
    if (m_fleet)
        connect(m_fleet, &BridgeFleet::profilesChanged, this, &IOSInstallLinksSection::followProfiles);
    fillBuilds();
    followProfiles();
    updateState();
}

QList<HostInstallLinksView *> IOSInstallLinksSection::lists() const
{
    QList<HostInstallLinksView *> result;
    for (const auto &each : m_lists)
        result.append(each.second);
    return result;
}

void IOSInstallLinksSection::followProfiles()
{
    // Without a fleet the section lists its own bridge's links.
    QStringList ids;
    if (m_fleet) {
        for (const auto &profile : m_fleet->profiles())
            ids.append(profile.id);
    } else if (m_remote) {
        ids.append(m_remote->profileID());
    }
    // Lists of profiles that stay keep their rows; removed ones go, new ones are added in the fleet's order.
    RowParts::followIDs<HostInstallLinksView>(
        m_lists, ids, m_listsColumn, [this](const QString &id) -> HostInstallLinksView * {
            auto *remote = m_fleet ? m_fleet->client(id) : m_remote.data();
            return remote ? new HostInstallLinksView(new HostInstallLinks(remote, {})) : nullptr;
        });
}

void IOSInstallLinksSection::fillBuilds()
{
    const QSignalBlocker blocker(m_builds);
    m_builds->clear();
    m_builds->addItem(QStringLiteral("Choose an iOS build"), QString());
    for (const auto &artifact : m_publisher->eligibleArtifacts())
        m_builds->addItem(OtherIOSInstallerModel::artifactLabel(artifact), artifact.id);
    m_builds->setCurrentIndex(std::max(0, m_builds->findData(m_publisher->selected())));
}

void IOSInstallLinksSection::updateState()
{
    m_publish->setEnabled(m_publisher->canPublish());
    m_progress->setVisible(m_publisher->working());
    m_message->setText(m_publisher->message());
    m_message->setVisible(!m_publisher->message().isEmpty());
}

void IOSInstallLinksSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_finder->start();
}

void IOSInstallLinksSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_finder->stop();
}
