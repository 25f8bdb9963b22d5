#include "Downloads/DownloadsView.h"

#include "App/ProductInfo.h"
#include "App/ScreenRegistry.h"
#include "Downloads/ArtifactListModel.h"
#include "Downloads/DownloadSavePresenter.h"
#include "Downloads/DownloadsModel.h"
#include "Downloads/ProjectPickerModel.h"
#include "Kit/FileActions.h"
#include "Kit/FormSection.h"
#include "Kit/Icons.h"
#include "Kit/ScreenBar.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QLabel *plainLabel(const QFont &font, const QColor &color, const char *name)
{
    auto *label = Theme::label(QString(), font, color);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton *button(const QString &text, const char *name)
{
    auto *result = new QPushButton(text);
    result->setObjectName(QLatin1String(name));
    return result;
}

template <typename T> T *child(QWidget *row, const char *name)
{
    return row->findChild<T *>(QLatin1String(name));
}
} // namespace

QString DownloadsView::versionLine(const QString &version, const QString &build)
{
    const auto shown = [](const QString &value) { return value.isEmpty() ? QStringLiteral("\u2014") : value; };
    return QStringLiteral("Version ") + shown(version) + QStringLiteral(" \u00b7 Build ") + shown(build);
}

DownloadsView::DownloadsView(BridgeClient *client, BridgeFleet *fleet, Clock *clock,
                             std::function<void()> checkForUpdates, QWidget *parent)
    : InfoSheet(QStringLiteral("Downloads"), {}, {}, parent), m_model(new DownloadsModel(client, clock, this)),
      m_picker(new ProjectPickerModel(this))
{
    setObjectName(QStringLiteral("DownloadsView"));
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setIcon(Icons::symbolOr(QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")));
    m_refresh->setToolTip(QStringLiteral("Refresh"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh"));
    m_refresh->setAutoRaise(true);
    connect(m_refresh, &QToolButton::clicked, m_model, &DownloadsModel::refresh);
    bar()->addTrailing(m_refresh);

    // The form scrolls by itself and fills the screen below the bar.
    auto *form = new Form;
    form->setContentsMargins(20, 8, 20, 20);
    setContent(form);
    ScreenContext context;
    context.fleet = fleet;
    context.client = client;
    context.downloads = m_model;

    // 1. This program.
    auto *installed = form->addSection(QStringLiteral("Quillmar installed on this device"));
    auto *version = plainLabel(Theme::headlineFont(), Theme::amberColor(), "installedVersion");
    version->setText(versionLine(ProductInfo::version(), ProductInfo::build()));
    installed->addRow(version);
    if (checkForUpdates) {
        auto *updates = button(QStringLiteral("Check for Quillmar updates\u2026"), "checkForUpdates");
        connect(updates, &QPushButton::clicked, this, std::move(checkForUpdates));
        installed->addRow(updates);
    }

    // 2. The companion iPhone app.
    form->addWidget(ScreenRegistry::current().create(Screen::MobileInstallerSection, context));

    // 3. The project's source.
    auto *fromComputer = form->addSection(QStringLiteral("Download from your computer"));
    m_project = new QComboBox;
    m_project->setObjectName(QStringLiteral("projectPicker"));
    m_project->setModel(m_picker);
    m_project->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fromComputer->addRow(QStringLiteral("Project"), m_project);
    m_projectVersion = plainLabel(QApplication::font(), Theme::amberColor(), "projectVersion");
    fromComputer->addRow(m_projectVersion);
    m_source = button(QStringLiteral("Download current project source (.zip)"), "downloadSource");
    connect(m_source, &QPushButton::clicked, this, [this] { m_model->startDownload(); });
    fromComputer->addRow(m_source);
    fromComputer->addRow(
        Theme::caption(QStringLiteral("Source excludes build caches, dependencies, Git history and common credential "
                                      "files. Downloads use the current files on the computer; they do not trigger a "
                                      "rebuild.")));

    // 4 and 5. Installation links and the project's iPhone and iPad builds.
    form->addWidget(ScreenRegistry::current().create(Screen::QuillmarInstallLinksSection, context));
    form->addWidget(ScreenRegistry::current().create(Screen::OtherIOSInstallerSection, context));

    // 6. The catalogue.
    auto *builds = form->addSection(QStringLiteral("Available app builds"));
    auto *rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    builds->addRow(rows);
    m_empty = Theme::secondaryLabel(QStringLiteral("No app builds found for this folder."), QApplication::font());
    m_empty->setObjectName(QStringLiteral("noBuilds"));
    builds->addRow(m_empty);

    // 7. The transfer.
    m_transfer = form->addSection(QStringLiteral("Transfer"));
    m_transfer->setObjectName(QStringLiteral("transfer"));
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_transfer->addRow(m_progress);
    m_message = plainLabel(QApplication::font(), {}, "message");
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_transfer->addRow(m_message);
    m_fileButtons = new QWidget;
    auto *fileButtons = new QHBoxLayout(m_fileButtons);
    fileButtons->setContentsMargins(0, 0, 0, 0);
    auto *save = button(QStringLiteral("Save to chosen location\u2026"), "saveAgain");
    connect(save, &QPushButton::clicked, this, [this] { m_model->setShowingSaveLocation(true); });
    auto *copy = button(QStringLiteral("Copy file"), "copyFile");
    copy->setIcon(Icons::symbolOr(QStringLiteral("square.and.arrow.up"), QStringLiteral("edit-copy")));
    connect(copy, &QPushButton::clicked, this, [this] {
        FileActions::copyFile(m_model->downloaded());
        m_model->fileCopied();
    });
    auto *reveal = button(QStringLiteral("Show downloaded file"), "revealFile");
    connect(reveal, &QPushButton::clicked, this, [this] { FileActions::reveal(m_model->revealTarget()); });
    fileButtons->addWidget(save);
    fileButtons->addWidget(copy);
    fileButtons->addWidget(reveal);
    fileButtons->addStretch(1);
    m_transfer->addRow(m_fileButtons);

    // 8. Where saves start.
    form->addWidget(ScreenRegistry::current().create(Screen::DownloadLocationSettings, context));

    // 9. What a download is.
    auto *note = form->addSection();
    note->addRow(Theme::caption(
        QStringLiteral("Desktop apps download as the files their projects built; install a package with your "
                       "system\u2019s package tool. iOS IPA files require valid device signing or distribution; "
                       "downloading an IPA does not install it automatically.")));

    m_savePresenter = new DownloadSavePresenter(
        {.presented = [this] { return m_model->showingSaveLocation(); },
         .setPresented = [this](bool presented) { m_model->setShowingSaveLocation(presented); },
         .source = [this] { return m_model->downloaded(); },
         .succeeded = [this](const QString &saved) { m_model->saveSucceeded(saved); },
         .failed = [this](const QString &description) { m_model->saveFailed(description); }},
        this);
    connect(m_model, &DownloadsModel::showingSaveLocationChanged, m_savePresenter,
            &DownloadSavePresenter::presentedChanged);

    auto *artifacts = m_model->artifacts();
    connect(artifacts, &ArtifactListModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            m_rows->insertWidget(row, makeRow(row));
        m_empty->setVisible(m_model->artifacts()->rowCount() == 0);
    });
    connect(artifacts, &ArtifactListModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = last; row >= first; --row) {
            auto *item = m_rows->takeAt(row);
            delete item->widget();
            delete item;
        }
        m_empty->setVisible(m_model->artifacts()->rowCount() == 0);
    });
    connect(artifacts, &ArtifactListModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    fillRow(m_rows->itemAt(row)->widget(), row);
            });
    connect(artifacts, &ArtifactListModel::rowsMoved, this, [this] {
        while (auto *item = m_rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (int row = 0; row < m_model->artifacts()->rowCount(); ++row)
            m_rows->addWidget(makeRow(row));
        m_empty->setVisible(m_model->artifacts()->rowCount() == 0);
    });

    connect(m_project, &QComboBox::activated, this, [this](int row) {
        m_model->setProjectID(m_picker->index(row).data(ProjectPickerModel::ProjectIDRole).toString());
    });
    connect(m_model, &DownloadsModel::projectsChanged, this, &DownloadsView::updateProjects);
    connect(m_model, &DownloadsModel::projectIDChanged, this, &DownloadsView::updateProjects);
    connect(m_model, &DownloadsModel::projectVersionChanged, this, [this] {
        m_projectVersion->setText(m_model->projectVersion());
        m_projectVersion->setVisible(!m_model->projectVersion().isEmpty());
    });
    connect(m_model, &DownloadsModel::workingChanged, this, &DownloadsView::updateButtons);
    connect(m_model, &DownloadsModel::connectedChanged, this, &DownloadsView::updateButtons);
    for (auto signal :
         {&DownloadsModel::workingChanged, &DownloadsModel::messageChanged, &DownloadsModel::downloadedChanged})
        connect(m_model, signal, this, &DownloadsView::updateTransfer);

    m_projectVersion->setVisible(false);
    m_empty->setVisible(true);
    updateProjects();
    updateTransfer();
}

void DownloadsView::showEvent(QShowEvent *event)
{
    InfoSheet::showEvent(event);
    if (!event->spontaneous())
        m_model->appear();
}

QWidget *DownloadsView::makeRow(int row)
{
    auto *widget = new QWidget;
    widget->setObjectName(QStringLiteral("artifactRow"));
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 5, 0, 5);
    column->setSpacing(7);
    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    // A file name is one word: wrapped, it would break at its hyphens.
    auto *name = plainLabel(Theme::headlineFont(), {}, "name");
    name->setWordWrap(false);
    title->addWidget(name);
    auto latestFont = Theme::caption2Font();
    latestFont.setBold(true);
    auto *latest = Theme::label(QStringLiteral("LATEST"), latestFont, Theme::amberColor());
    latest->setObjectName(QStringLiteral("latest"));
    title->addWidget(latest);
    title->addStretch(1);
    column->addLayout(title);
    column->addWidget(plainLabel(Theme::calloutFont(), {}, "summary"));
    column->addWidget(plainLabel(Theme::captionFont(), Theme::secondaryTextColor(), "modified"));
    auto *path = plainLabel(Theme::monospacedCaptionFont(), Theme::secondaryTextColor(), "path");
    path->setMaximumHeight(path->fontMetrics().lineSpacing() * 2);
    path->setWordWrap(true);
    column->addWidget(path);
    auto *download = button(QStringLiteral("Download"), "download");
    connect(download, &QPushButton::clicked, this, [this, widget] {
        const int index = m_rows->indexOf(widget);
        if (index >= 0)
            m_model->startDownload(m_model->artifacts()->at(index).id);
    });
    column->addWidget(download, 0, Qt::AlignLeft);
    fillRow(widget, row);
    return widget;
}

void DownloadsView::fillRow(QWidget *widget, int row)
{
    const auto &artifact = m_model->artifacts()->at(row);
    child<QLabel>(widget, "name")->setText(artifact.name);
    child<QLabel>(widget, "latest")->setVisible(artifact.latest);
    child<QLabel>(widget, "summary")->setText(artifact.kindLabel());
    child<QLabel>(widget, "modified")
        ->setText(QLocale().toString(artifact.modified.toLocalTime(), QLocale::ShortFormat));
    child<QLabel>(widget, "path")->setText(artifact.path);
    child<QPushButton>(widget, "download")->setEnabled(m_model->canDownload());
}

void DownloadsView::updateProjects()
{
    m_picker->setGroups(m_model->projectGroups());
    m_project->setCurrentIndex(m_picker->rowOf(m_model->projectID()));
    updateButtons();
}

void DownloadsView::updateButtons()
{
    m_source->setEnabled(m_model->canDownloadSource());
    m_refresh->setEnabled(m_model->canDownload());
    for (int row = 0; row < m_rows->count(); ++row)
        child<QPushButton>(m_rows->itemAt(row)->widget(), "download")->setEnabled(m_model->canDownload());
}

void DownloadsView::updateTransfer()
{
    m_transfer->setVisible(m_model->transferShown());
    m_progress->setVisible(m_model->working());
    m_message->setText(m_model->message());
    m_message->setVisible(!m_model->message().isEmpty());
    m_fileButtons->setVisible(!m_model->downloaded().isEmpty());
}
