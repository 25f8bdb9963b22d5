#include "IOSInstalls/IOSAppsLibraryViews.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Json.h"
#include "Downloads/AppStoreDetails.h"
#include "Downloads/ProjectAppStoreModel.h"
#include "Fleet/BridgeFleet.h"
#include "IOSInstalls/HostInstallLinks.h"
#include "IOSInstalls/IOSAppsAcrossMachines.h"
#include "IOSInstalls/IOSAppsLibrary.h"
#include "IOSInstalls/InstallLinksViews.h"
#include "IOSInstalls/JsonRowsList.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

using RowParts::line;
using RowParts::text;

HostedIOSAppsLibrary::HostedIOSAppsLibrary(IOSAppsLibrary *library, QWidget *parent)
    : QWidget(parent), m_library(library)
{
    setObjectName(QStringLiteral("HostedIOSAppsLibrary"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    m_machine = line(Theme::headlineFont(), {}, "machine");
    m_machine->setWordWrap(false);
    header->addWidget(m_machine);
    m_offline = RowParts::offlineMark(QStringLiteral("Offline \u00b7 saved app list"));
    header->addWidget(m_offline);
    header->addStretch(1);
    m_scan = new QPushButton(QStringLiteral("Find apps now"));
    m_scan->setObjectName(QStringLiteral("scan"));
    connect(m_scan, &QPushButton::clicked, m_library, [this] { detach(m_library->scan(true)); });
    header->addWidget(m_scan);
    column->addLayout(header);

    m_scanningLine = RowParts::busyLine(QStringLiteral("Finding iOS apps across project folders\u2026"), "scanning");
    column->addWidget(m_scanningLine);
    m_updated = line(Theme::caption2Font(), Theme::secondaryTextColor(), "updated");
    column->addWidget(m_updated);
    m_message = line(Theme::captionFont(), Theme::amberColor(), "message");
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_message);
    m_empty = line(Theme::captionFont(), Theme::secondaryTextColor(), "empty");
    m_empty->setText(QStringLiteral("No additional iOS apps to show for this computer. The newest copy of each app "
                                    "appears once across your connected libraries."));
    column->addWidget(m_empty);
    m_rows = new JsonRowsList(
        m_library->visibleApps(), [this] { return makeRow(); },
        [this](QWidget *row, const QJsonObject &app) { fillRow(row, app); });
    column->addWidget(m_rows);

    auto *model = m_library->visibleApps();
    connect(model, &QAbstractItemModel::rowsInserted, this, &HostedIOSAppsLibrary::updateState);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &HostedIOSAppsLibrary::updateState);
    connect(model, &QAbstractItemModel::modelReset, this, &HostedIOSAppsLibrary::updateState);
    connect(model, &QAbstractItemModel::layoutChanged, this, &HostedIOSAppsLibrary::updateState);
    for (auto signal :
         {&IOSAppsLibrary::messageChanged, &IOSAppsLibrary::scanningChanged, &IOSAppsLibrary::updatedChanged,
          &IOSAppsLibrary::loadingChanged, &IOSAppsLibrary::connectedChanged, &IOSAppsLibrary::publishingChanged})
        connect(m_library, signal, this, &HostedIOSAppsLibrary::updateState);
    for (auto signal : {&IOSAppsLibrary::connectedChanged, &IOSAppsLibrary::publishingChanged})
        connect(m_library, signal, m_rows, &JsonRowsList::refill);
    if (auto *remote = m_library->remote())
        connect(remote, &BridgeClient::machineNameChanged, this, &HostedIOSAppsLibrary::updateState);
    updateState();
}

QWidget *HostedIOSAppsLibrary::makeRow()
{
    auto *row = new QWidget;
    auto *lines = RowParts::column(row, "app", 6, 6);
    auto *details = new QPushButton;
    details->setObjectName(QStringLiteral("details"));
    details->setFlat(true);
    details->setCursor(Qt::PointingHandCursor);
    auto *label = new QHBoxLayout(details);
    label->setSpacing(12);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::symbol(QStringLiteral("app.fill"), Theme::blueColor()).pixmap(38, 38));
    label->addWidget(icon, 0, Qt::AlignTop);
    auto *text = new QVBoxLayout;
    text->setSpacing(6);
    text->addWidget(line(Theme::headlineFont(), {}, "name"));
    text->addWidget(line(Theme::captionFont(), {}, "detail"));
    text->addWidget(line(Theme::caption2Font(), Theme::secondaryTextColor(), "bundle"));
    text->addWidget(line(Theme::captionFont(), Theme::secondaryTextColor(), "appMessage"));
    label->addLayout(text, 1);
    for (auto *each : details->findChildren<QLabel *>())
        each->setAttribute(Qt::WA_TransparentForMouseEvents);
    lines->addWidget(details);
    auto *publish = new QPushButton(QStringLiteral("Create distribution link"));
    publish->setObjectName(QStringLiteral("publish"));
    lines->addWidget(publish, 0, Qt::AlignLeft);
    connect(details, &QPushButton::clicked, this, [this, row] { showDetails(row->property("app").toJsonObject()); });
    connect(publish, &QPushButton::clicked, m_library,
            [this, row] { detach(m_library->publish(row->property("app").toJsonObject(), QString())); });
    return row;
}

void HostedIOSAppsLibrary::fillRow(QWidget *row, const QJsonObject &app)
{
    row->setProperty("app", app);
    const auto name = text(app, u"name");
    auto *details = row->findChild<QPushButton *>(QStringLiteral("details"));
    details->setAccessibleName(QStringLiteral("Details for ") + name);
    RowParts::setLine(row, "name", name);
    RowParts::setLine(row, "detail", IOSAppsLibrary::detailLine(app));
    RowParts::setLine(row, "bundle", text(app, u"bundleIdentifier"));
    RowParts::setLine(row, "appMessage", text(app, u"message"));
    details->setMinimumHeight(details->layout()->sizeHint().height());
    auto *publish = row->findChild<QPushButton *>(QStringLiteral("publish"));
    const auto publishing = m_library->publishing();
    publish->setText(publishing && *publishing == text(app, u"id") ? QStringLiteral("Creating link\u2026")
                                                                   : QStringLiteral("Create distribution link"));
    publish->setEnabled(m_library->canPublish(app));
}

void HostedIOSAppsLibrary::showDetails(const QJsonObject &app)
{
    if (m_details)
        return;
    const QPointer<IOSAppsLibrary> library(m_library);
    auto *remote = m_library->remote();
    m_details = new AppStoreDetails(
        this, remote, app, true,
        [library, app](const QString &version) {
            if (library)
                detach(library->publish(app, version));
        },
        [remote](const QJsonObject &record, const QJsonObject &version) -> QWidget * {
            InstallLinkFilter filter{false, text(record, u"bundleIdentifier"), text(version, u"project"),
                                     text(version, u"version"), text(version, u"build")};
            return new HostInstallLinksView(new HostInstallLinks(remote, filter));
        });
    m_details->setAttribute(Qt::WA_DeleteOnClose);
    m_details->present();
}

void HostedIOSAppsLibrary::updateState()
{
    m_machine->setText(m_library->remote() ? m_library->remote()->machineName() : QString());
    m_offline->setVisible(!m_library->connected());
    m_scan->setEnabled(m_library->canScan());
    m_scanningLine->setVisible(m_library->scanning());
    m_updated->setVisible(m_library->updated() > 0);
    if (m_library->updated() > 0) {
        const auto when =
            QDateTime::fromMSecsSinceEpoch(qint64(std::min(m_library->updated(), 1e11) * 1000.0), QTimeZone::utc())
                .toLocalTime();
        m_updated->setText(QStringLiteral("Library checked ") + QLocale().toString(when, QLocale::ShortFormat) +
                           QStringLiteral(" \u00b7 automatically rescans every minute"));
    }
    m_message->setText(m_library->message());
    m_message->setVisible(!m_library->message().isEmpty());
    m_empty->setVisible(m_library->visibleApps()->rowCount() == 0 && !m_library->scanning());
}

void HostedIOSAppsLibrary::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_library->startWatching();
}

void HostedIOSAppsLibrary::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_library->stopWatching();
}

OtherIOSAppsLibrarySection::OtherIOSAppsLibrarySection(BridgeFleet *fleet, ProjectAppStoreModel *appStore,
                                                       QWidget *parent)
    : QWidget(parent), m_fleet(fleet), m_model(new IOSAppsAcrossMachines(fleet, nullptr, this))
{
    setObjectName(QStringLiteral("OtherIOSAppsLibrarySection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto titleFont = Theme::titleFont();
    titleFont.setBold(true);
    column->addWidget(Theme::label(QStringLiteral("iOS Apps"), titleFont));
    column->addWidget(Theme::caption(QStringLiteral(
        "Automatically finds existing and new iPhone/iPad builds across every paired computer\u2019s project folders. "
        "Quillmar has its own installer section.")));
    m_column = new QVBoxLayout;
    m_column->setSpacing(16);
    column->addLayout(m_column);
    if (appStore) {
        m_model->setSearch(appStore->search());
        connect(appStore, &ProjectAppStoreModel::searchChanged, m_model,
                [this, appStore] { m_model->setSearch(appStore->search()); });
    }
    connect(fleet, &BridgeFleet::profilesChanged, this, &OtherIOSAppsLibrarySection::followProfiles);
    followProfiles();
}

QList<HostedIOSAppsLibrary *> OtherIOSAppsLibrarySection::libraries() const
{
    QList<HostedIOSAppsLibrary *> result;
    for (const auto &each : m_libraries)
        result.append(each.second);
    return result;
}

void OtherIOSAppsLibrarySection::followProfiles()
{
    RowParts::followIDs<HostedIOSAppsLibrary>(m_libraries, m_model->profileIDs(), m_column,
                                              [this](const QString &id) -> HostedIOSAppsLibrary * {
                                                  auto *library = m_model->library(id);
                                                  return library ? new HostedIOSAppsLibrary(library) : nullptr;
                                              });
}
