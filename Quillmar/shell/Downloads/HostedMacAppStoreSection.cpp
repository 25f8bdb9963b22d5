#include "Downloads/HostedMacAppStoreSection.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Json.h"
#include "Downloads/AppStoreDetails.h"
#include "Downloads/DownloadSavePresenter.h"
#include "Downloads/HostedMacAppStore.h"
#include "Downloads/StoreAppIcon.h"
#include "IOSInstalls/JsonRowsList.h"
#include "Kit/Card.h"
#include "Kit/FileActions.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int minimumCardWidth = 300;
constexpr int gridSpacing = 16;

QString textOf(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}

QLabel *plain(const QFont &font, const QColor &color, const char *name)
{
    auto *label = Theme::label(QString(), font, color);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(QLatin1String(name));
    return label;
}

// The upper part of a card: a button without chrome that opens the app's details.
class CardButton : public QWidget
{
public:
    explicit CardButton(std::function<void()> pressed) : m_pressed(std::move(pressed))
    {
        setObjectName(QStringLiteral("details"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_pressed();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            m_pressed();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> m_pressed;
};
} // namespace

HostedMacAppStoreSection::HostedMacAppStoreSection(HostedMacAppStore *store, QWidget *parent)
    : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("HostedMacAppStoreSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Title row.
    auto *title = new QHBoxLayout;
    auto machineFont = Theme::title2Font();
    machineFont.setBold(true);
    m_machine = plain(machineFont, {}, "machine");
    m_machine->setWordWrap(false);
    title->addWidget(m_machine);
    m_offline = RowParts::offlineMark(QStringLiteral("Offline"));
    title->addWidget(m_offline);
    title->addStretch(1);
    m_refresh = new QToolButton;
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setIcon(Icons::symbolOr(QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")));
    m_refresh->setAccessibleName(QStringLiteral("Find latest desktop apps"));
    m_refresh->setToolTip(QStringLiteral("Find latest desktop apps"));
    m_refresh->setAutoRaise(true);
    connect(m_refresh, &QToolButton::clicked, m_store, [this] { m_store->refresh(true); });
    title->addWidget(m_refresh);
    column->addLayout(title);

    // Scan line.
    m_scanningLine = RowParts::busyLine(QStringLiteral("Finding latest desktop apps\u2026"), "scanning");
    column->addWidget(m_scanningLine);
    m_updated = plain(Theme::captionFont(), Theme::secondaryTextColor(), "updated");
    column->addWidget(m_updated);
    m_message = plain(Theme::captionFont(), Theme::amberColor(), "message");
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_message);

    // Empty state.
    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("empty"));
    {
        auto *box = new QVBoxLayout(m_empty);
        box->setAlignment(Qt::AlignHCenter);
        auto *symbol = new QLabel;
        symbol->setAlignment(Qt::AlignCenter);
        symbol->setPixmap(Icons::symbol(QStringLiteral("app.dashed"), Theme::secondaryTextColor()).pixmap(40, 40));
        box->addWidget(symbol);
        m_emptyTitle = plain(Theme::title2Font(), {}, "emptyTitle");
        m_emptyTitle->setAlignment(Qt::AlignCenter);
        box->addWidget(m_emptyTitle);
        auto *description = Theme::secondaryLabel(
            QStringLiteral("Built desktop apps appear here automatically. Create an app build in its project to add "
                           "it to your store."),
            QApplication::font());
        description->setWordWrap(true);
        description->setAlignment(Qt::AlignCenter);
        box->addWidget(description);
    }
    column->addWidget(m_empty);

    // Grid.
    m_gridHost = new QWidget;
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(gridSpacing);
    column->addWidget(m_gridHost);

    // The fetched file.
    auto *bar = new Card;
    bar->setObjectName(QStringLiteral("downloadBar"));
    bar->setCornerRadius(12);
    m_bar = bar;
    {
        auto *row = new QHBoxLayout;
        bar->contentLayout()->addLayout(row);
        m_fileName = plain(Theme::captionFont(), {}, "fileName");
        m_fileName->setWordWrap(false);
        m_fileName->setMinimumWidth(40);
        m_fileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_fileName, 1);
        auto *save = new QPushButton(QStringLiteral("Save to location\u2026"));
        save->setObjectName(QStringLiteral("saveAgain"));
        save->setFlat(true);
        connect(save, &QPushButton::clicked, m_store, [this] { m_store->setSave(true); });
        row->addWidget(save);
        auto *copy = new QPushButton(QStringLiteral("Copy file"));
        copy->setObjectName(QStringLiteral("copyFile"));
        copy->setIcon(Icons::symbolOr(QStringLiteral("square.and.arrow.up"), QStringLiteral("edit-copy")));
        copy->setAccessibleName(QStringLiteral("Copy downloaded desktop app"));
        connect(copy, &QPushButton::clicked, m_store, [this] { FileActions::copyFile(m_store->downloaded()); });
        row->addWidget(copy);
        auto *reveal = new QPushButton(QStringLiteral("Show downloaded file"));
        reveal->setObjectName(QStringLiteral("revealFile"));
        connect(reveal, &QPushButton::clicked, m_store, [this] { FileActions::reveal(m_store->downloaded()); });
        row->addWidget(reveal);
    }
    column->addWidget(m_bar);

    m_savePresenter =
        new DownloadSavePresenter({.presented = [this] { return m_store->save(); },
                                   .setPresented = [this](bool presented) { m_store->setSave(presented); },
                                   .source = [this] { return m_store->downloaded(); },
                                   .succeeded = [this](const QString &saved) { m_store->saveSucceeded(saved); },
                                   .failed = [this](const QString &description) { m_store->saveFailed(description); }},
                                  this);
    connect(m_store, &HostedMacAppStore::saveChanged, m_savePresenter, &DownloadSavePresenter::presentedChanged);

    auto *apps = m_store->apps();
    connect(apps, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            m_cards.insert(row, makeCard(row));
        placeCards();
    });
    connect(apps, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = last; row >= first; --row)
            delete m_cards.takeAt(row);
        placeCards();
    });
    connect(apps, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    fillCard(m_cards.at(row), m_store->apps()->at(row));
                placeCards();
            });
    connect(apps, &QAbstractItemModel::rowsMoved, this, [this] {
        qDeleteAll(m_cards);
        m_cards.clear();
        for (int row = 0; row < m_store->apps()->rowCount(); ++row)
            m_cards.append(makeCard(row));
        placeCards();
    });
    connect(m_store, &HostedMacAppStore::searchChanged, this, &HostedMacAppStoreSection::placeCards);
    for (auto signal : {&HostedMacAppStore::messageChanged, &HostedMacAppStore::scanningChanged,
                        &HostedMacAppStore::updatedChanged, &HostedMacAppStore::downloadedChanged})
        connect(m_store, signal, this, &HostedMacAppStoreSection::updateState);
    for (auto signal : {&HostedMacAppStore::connectedChanged, &HostedMacAppStore::loadingChanged,
                        &HostedMacAppStore::scanningChanged, &HostedMacAppStore::downloadingChanged})
        connect(m_store, signal, this, &HostedMacAppStoreSection::updateButtons);
    connect(m_store, &HostedMacAppStore::detailsChanged, this, &HostedMacAppStoreSection::showDetails);
    if (auto *remote = m_store->remote())
        connect(remote, &BridgeClient::machineNameChanged, this, &HostedMacAppStoreSection::updateState);

    for (int row = 0; row < apps->rowCount(); ++row)
        m_cards.append(makeCard(row));
    placeCards();
    updateState();
    updateButtons();
}

QWidget *HostedMacAppStoreSection::makeCard(int row)
{
    auto *card = new Card;
    card->setObjectName(QStringLiteral("appCard"));
    card->setCornerRadius(20);
    card->setMinimumHeight(240);
    card->setMinimumWidth(minimumCardWidth);
    auto *column = card->contentLayout();
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto *upper = new CardButton([this, card] {
        const int index = int(m_cards.indexOf(card));
        if (index >= 0)
            m_store->showDetails(m_store->apps()->at(index));
    });
    auto *upperColumn = new QVBoxLayout(upper);
    upperColumn->setContentsMargins(0, 0, 0, 0);
    upperColumn->setSpacing(14);
    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    auto *icon = new StoreAppIcon(m_store->remote(), QString());
    icon->setObjectName(QStringLiteral("icon"));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    lines->addWidget(plain(Theme::headlineFont(), {}, "name"));
    lines->addWidget(plain(Theme::captionFont(), Theme::secondaryTextColor(), "projectName"));
    lines->addWidget(plain(Theme::captionFont(), Theme::amberColor(), "version"));
    lines->addStretch(1);
    top->addLayout(lines, 1);
    upperColumn->addLayout(top);
    auto *description = plain(Theme::calloutFont(), Theme::secondaryTextColor(), "description");
    description->setMaximumHeight(description->fontMetrics().lineSpacing() * 5);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    upperColumn->addWidget(description);
    column->addWidget(upper);
    column->addStretch(1);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(plain(Theme::caption2Font(), Theme::secondaryTextColor(), "minimumSystem"));
    bottom->addStretch(1);
    auto *progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("downloading"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(40, 6);
    bottom->addWidget(progress);
    auto *download = new QPushButton(QStringLiteral("Download"));
    download->setObjectName(QStringLiteral("download"));
    download->setIcon(Icons::symbol(QStringLiteral("arrow.down.circle.fill"), Theme::textColor()));
    auto buttonFont = Theme::calloutFont();
    buttonFont.setBold(true);
    download->setFont(buttonFont);
    download->setDefault(true);
    connect(download, &QPushButton::clicked, this, [this, card] {
        const int index = int(m_cards.indexOf(card));
        if (index >= 0)
            m_store->startDownload(m_store->apps()->at(index));
    });
    bottom->addWidget(download);
    column->addLayout(bottom);
    fillCard(card, m_store->apps()->at(row));
    return card;
}

void HostedMacAppStoreSection::fillCard(QWidget *card, const QJsonObject &app)
{
    const auto name = textOf(app, u"name");
    card->setProperty("appID", textOf(app, u"id"));
    card->findChild<QWidget *>(QStringLiteral("details"))->setAccessibleName(QStringLiteral("Details for ") + name);
    card->findChild<StoreAppIcon *>(QStringLiteral("icon"))->setIcon(textOf(app, u"icon"));
    card->findChild<QLabel *>(QStringLiteral("name"))->setText(name);
    card->findChild<QLabel *>(QStringLiteral("projectName"))->setText(textOf(app, u"projectName"));
    card->findChild<QLabel *>(QStringLiteral("version"))
        ->setText(textOf(app, u"version") + QStringLiteral(" \u00b7 Build ") + textOf(app, u"build"));
    card->findChild<QLabel *>(QStringLiteral("description"))->setText(textOf(app, u"description"));
    const auto minimum = textOf(app, u"minimumSystemVersion");
    auto *system = card->findChild<QLabel *>(QStringLiteral("minimumSystem"));
    // Only a bridge on a Mac names the system its app needs; a Linux one leaves it empty.
    system->setText(minimum.isEmpty() ? QString() : QStringLiteral("macOS ") + minimum + QLatin1Char('+'));
    system->setVisible(!minimum.isEmpty());
}

void HostedMacAppStoreSection::placeCards()
{
    const int available = std::max(width(), minimumCardWidth);
    const int columns = std::max(1, (available + gridSpacing) / (minimumCardWidth + gridSpacing));
    // Taking the cards out of the grid and putting them back moves them; none is made again.
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    int shown = 0;
    for (int row = 0; row < m_cards.size(); ++row) {
        auto *card = m_cards.at(row);
        const bool match = HostedMacAppStore::matches(m_store->apps()->at(row), m_store->search());
        card->setVisible(match);
        if (!match)
            continue;
        m_grid->addWidget(card, shown / columns, shown % columns);
        ++shown;
    }
    for (int column = 0; column < std::max(columns, m_columns); ++column)
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
    m_columns = columns;
    m_gridHost->setVisible(shown > 0);
    updateVisibility();
    updateButtons();
}

void HostedMacAppStoreSection::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int columns =
        std::max(1, (std::max(width(), minimumCardWidth) + gridSpacing) / (minimumCardWidth + gridSpacing));
    if (columns != m_columns)
        placeCards();
}

void HostedMacAppStoreSection::updateVisibility()
{
    const bool none = m_store->filteredApps()->rowCount() == 0;
    m_empty->setVisible(none && !m_store->scanning());
    m_emptyTitle->setText(m_store->search().isEmpty() ? QStringLiteral("No desktop builds found")
                                                      : QStringLiteral("No matching apps"));
}

void HostedMacAppStoreSection::updateState()
{
    m_machine->setText(m_store->remote() ? m_store->remote()->machineName() : QString());
    m_scanningLine->setVisible(m_store->scanning());
    m_updated->setVisible(m_store->updated() > 0);
    if (m_store->updated() > 0) {
        const auto when =
            QDateTime::fromMSecsSinceEpoch(qint64(std::min(m_store->updated(), 1e11) * 1000.0), QTimeZone::utc())
                .toLocalTime();
        m_updated->setText(QStringLiteral("Updated ") + QLocale().toString(when, QLocale::ShortFormat));
    }
    m_message->setText(m_store->message());
    m_message->setVisible(!m_store->message().isEmpty());
    m_fileName->setText(QFileInfo(m_store->downloaded()).fileName());
    m_bar->setVisible(!m_store->downloaded().isEmpty());
    updateVisibility();
}

void HostedMacAppStoreSection::updateButtons()
{
    m_offline->setVisible(!m_store->connected());
    m_refresh->setEnabled(m_store->canRefresh());
    const auto downloading = m_store->downloading();
    for (auto *card : std::as_const(m_cards)) {
        const bool running = downloading && *downloading == card->property("appID").toString();
        auto *download = card->findChild<QPushButton *>(QStringLiteral("download"));
        download->setVisible(!running);
        download->setEnabled(m_store->canDownload());
        card->findChild<QProgressBar *>(QStringLiteral("downloading"))->setVisible(running);
    }
}

void HostedMacAppStoreSection::showDetails()
{
    const auto app = m_store->details();
    if (!app) {
        if (m_details)
            m_details->close();
        return;
    }
    if (m_details)
        return;
    const QPointer<HostedMacAppStore> store(m_store);
    const auto record = *app;
    m_details = new AppStoreDetails(this, m_store->remote(), record, false, [store, record](const QString &version) {
        if (store)
            store->startDownload(record, version);
    });
    m_details->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_details, &QDialog::finished, m_store, &HostedMacAppStore::closeDetails);
    m_details->present();
}
