#include "IOSInstalls/OtherIOSInstallerSection.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Json.h"
#include "Downloads/ArtifactListModel.h"
#include "Downloads/DownloadsModel.h"
#include "IOSInstalls/JsonRowsList.h"
#include "IOSInstalls/OtherIOSInstallerModel.h"
#include "Kit/FormSection.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using RowParts::spinner;
using RowParts::text;

namespace {
QLabel *captionLine(const QString &text, const QColor &color, const char *name)
{
    auto *label = RowParts::line(Theme::captionFont(), color, name);
    label->setText(text);
    return label;
}
} // namespace

OtherIOSInstallerSection::OtherIOSInstallerSection(OtherIOSInstallerModel *model, DownloadsModel *downloads,
                                                   QWidget *parent)
    : QWidget(parent), m_model(model), m_downloads(downloads)
{
    setObjectName(QStringLiteral("OtherIOSInstallerSection"));
    model->setParent(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *section = new FormSection(QStringLiteral("Install selected project\u2019s iOS build via paired computer"));
    column->addWidget(section);

    auto *top = new QWidget;
    auto *lines = new QVBoxLayout(top);
    lines->setContentsMargins(0, 0, 0, 0);
    m_introduction = captionLine({}, Theme::secondaryTextColor(), "introduction");
    lines->addWidget(m_introduction);
    lines->addWidget(captionLine(QStringLiteral("Keep the device unlocked and connected to that computer by USB or "
                                                "supported Wi-Fi."),
                                 Theme::secondaryTextColor(), "keepUnlocked"));
    m_gate = Theme::label(QStringLiteral("Update this bridge to build 43 to install project apps."),
                          QApplication::font(), Theme::amberColor());
    m_gate->setObjectName(QStringLiteral("gate"));
    m_gate->setWordWrap(true);
    lines->addWidget(m_gate);
    section->addRow(top);

    m_builds = new QComboBox;
    m_builds->setObjectName(QStringLiteral("buildPicker"));
    m_builds->setAccessibleName(QStringLiteral("Project app build"));
    section->addRow(QStringLiteral("Project app build"), m_builds);
    m_bundle = captionLine({}, Theme::secondaryTextColor(), "bundle");
    m_noBuilds = captionLine(QStringLiteral("Choose a project containing a signed iPhone/iPad app or IPA. Quillmar "
                                            "uses its separate installer."),
                             Theme::secondaryTextColor(), "noBuilds");
    m_notes = new QWidget;
    auto *noteLines = new QVBoxLayout(m_notes);
    noteLines->setContentsMargins(0, 0, 0, 0);
    noteLines->addWidget(m_bundle);
    noteLines->addWidget(m_noBuilds);
    section->addRow(m_notes);

    m_devices = new QComboBox;
    m_devices->setObjectName(QStringLiteral("devicePicker"));
    m_devices->setAccessibleName(QStringLiteral("Device on selected computer"));
    section->addRow(QStringLiteral("Device on selected computer"), m_devices);

    auto *replace = new QWidget;
    auto *replaceLines = new QVBoxLayout(replace);
    replaceLines->setContentsMargins(0, 0, 0, 0);
    m_allowReplace = new QCheckBox(QStringLiteral("Allow reinstalling or installing an older version"));
    m_allowReplace->setObjectName(QStringLiteral("allowReplace"));
    m_allowReplace->setFont(Theme::captionFont());
    replaceLines->addWidget(m_allowReplace);
    m_replaceWarning = captionLine(QStringLiteral("An older app may not support data created by a newer version. This "
                                                  "installs the exact build selected above."),
                                   Theme::amberColor(), "replaceWarning");
    replaceLines->addWidget(m_replaceWarning);
    section->addRow(replace);

    auto *actions = new QWidget;
    auto *actionLines = new QVBoxLayout(actions);
    actionLines->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    m_install = new QPushButton(QStringLiteral("Install selected build on device"));
    m_install->setObjectName(QStringLiteral("install"));
    m_refresh = new QPushButton(QStringLiteral("Refresh devices / status"));
    m_refresh->setObjectName(QStringLiteral("refresh"));
    buttons->addWidget(m_install);
    buttons->addWidget(m_refresh);
    m_progress = spinner("progress");
    buttons->addWidget(m_progress);
    buttons->addStretch(1);
    actionLines->addLayout(buttons);
    m_message = Theme::label({}, Theme::calloutFont(), Theme::amberColor());
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    actionLines->addWidget(m_message);
    m_jobs = new JsonRowsList(
        model->jobs(),
        [] {
            auto *row = new QWidget;
            auto *jobLines = RowParts::column(row, "job", 0, 4);
            auto titleFont = Theme::captionFont();
            titleFont.setBold(true);
            auto *title = Theme::label({}, titleFont);
            title->setObjectName(QStringLiteral("title"));
            jobLines->addWidget(title);
            jobLines->addWidget(captionLine({}, Theme::secondaryTextColor(), "deviceName"));
            jobLines->addWidget(captionLine({}, Theme::amberColor(), "jobMessage"));
            jobLines->addWidget(spinner("active"));
            return row;
        },
        [](QWidget *row, const QJsonObject &job) {
            const auto status = text(job, u"status");
            RowParts::setLine(row, "title", OtherIOSInstallerModel::jobTitle(job));
            auto *device = row->findChild<QLabel *>(QStringLiteral("deviceName"));
            device->setText(text(job, u"deviceName"));
            device->setVisible(!device->text().isEmpty());
            auto *message = row->findChild<QLabel *>(QStringLiteral("jobMessage"));
            message->setText(text(job, u"message"));
            Theme::setTextColor(message, status == u"done" ? Theme::successColor() : Theme::amberColor());
            row->findChild<QProgressBar *>(QStringLiteral("active"))
                ->setVisible(OtherIOSInstallerModel::isActive(status));
        });
    actionLines->addWidget(m_jobs);
    section->addRow(actions);

    connect(m_builds, &QComboBox::activated, this,
            [this](int index) { m_model->setSelectedBuild(m_builds->itemData(index).toString()); });
    connect(m_devices, &QComboBox::activated, this,
            [this](int index) { m_model->setSelectedDevice(m_devices->itemData(index).toString()); });
    connect(m_allowReplace, &QCheckBox::toggled, m_model, &OtherIOSInstallerModel::setAllowReplace);
    connect(m_install, &QPushButton::clicked, m_model, [this] { detach(m_model->submitInstall()); });
    connect(m_refresh, &QPushButton::clicked, m_model, [this] { detach(m_model->refresh()); });
    connect(m_model, &OtherIOSInstallerModel::artifactsChanged, this, &OtherIOSInstallerSection::fillBuilds);
    connect(m_model, &OtherIOSInstallerModel::selectedBuildChanged, this, &OtherIOSInstallerSection::fillBuilds);
    connect(m_model, &OtherIOSInstallerModel::devicesChanged, this, &OtherIOSInstallerSection::fillDevices);
    connect(m_model, &OtherIOSInstallerModel::selectedDeviceChanged, this, &OtherIOSInstallerSection::fillDevices);
    for (auto signal : {&OtherIOSInstallerModel::stateChanged, &OtherIOSInstallerModel::messageChanged,
                        &OtherIOSInstallerModel::allowReplaceChanged})
        connect(m_model, signal, this, &OtherIOSInstallerSection::updateState);
    if (m_downloads) {
        connect(m_downloads, &DownloadsModel::projectIDChanged, this, &OtherIOSInstallerSection::followDownloads);
        connect(m_downloads, &DownloadsModel::artifactsChanged, this, &OtherIOSInstallerSection::followDownloads);
        followDownloads();
    }
    fillBuilds();
    fillDevices();
    updateState();
}

void OtherIOSInstallerSection::followDownloads()
{
    m_model->setProjectID(m_downloads->projectID());
    m_model->setArtifacts(m_downloads->artifacts()->artifacts());
}

void OtherIOSInstallerSection::fillBuilds()
{
    const QSignalBlocker blocker(m_builds);
    m_builds->clear();
    m_builds->addItem(QStringLiteral("Choose an iOS build"), QString());
    for (const auto &artifact : m_model->installableArtifacts())
        m_builds->addItem(OtherIOSInstallerModel::artifactLabel(artifact), artifact.id);
    m_builds->setCurrentIndex(std::max(0, m_builds->findData(m_model->selectedBuild())));
    updateState();
}

void OtherIOSInstallerSection::fillDevices()
{
    const QSignalBlocker blocker(m_devices);
    m_devices->clear();
    m_devices->addItem(QStringLiteral("Choose a paired device"), QString());
    for (const auto &device : m_model->devices())
        m_devices->addItem(OtherIOSInstallerModel::deviceLabel(device), text(device, u"id"));
    m_devices->setCurrentIndex(std::max(0, m_devices->findData(m_model->selectedDevice())));
}

void OtherIOSInstallerSection::updateState()
{
    m_introduction->setText(m_model->introduction());
    m_gate->setVisible(!m_model->isSupported());
    const auto selected = m_model->selectedArtifact();
    m_bundle->setText(selected ? selected->bundleIdentifier : QString());
    m_bundle->setVisible(selected.has_value());
    m_noBuilds->setVisible(m_model->installableArtifacts().isEmpty());
    // No empty row between the pickers when neither note applies.
    m_notes->setVisible(!m_bundle->isHidden() || !m_noBuilds->isHidden());
    const bool submitting = m_model->submitting();
    m_builds->setEnabled(!submitting);
    m_devices->setEnabled(!submitting);
    m_allowReplace->setEnabled(!submitting);
    {
        const QSignalBlocker blocker(m_allowReplace);
        m_allowReplace->setChecked(m_model->allowReplace());
    }
    m_replaceWarning->setVisible(m_model->allowReplace());
    m_install->setEnabled(m_model->canInstall());
    m_refresh->setEnabled(m_model->canRefresh());
    m_progress->setVisible(m_model->loading() || submitting);
    m_message->setText(m_model->message());
    m_message->setVisible(!m_model->message().isEmpty());
}

void OtherIOSInstallerSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->startPolling();
}

void OtherIOSInstallerSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model->stopPolling();
}
