#include "Downloads/DownloadLocationSettings.h"

#include "Downloads/DownloadLocationSettingsModel.h"
#include "Kit/Theme.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

namespace {
QLabel *selectable(const QFont &font, const QColor &color, const char *name)
{
    auto *label = Theme::label(QString(), font, color);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setObjectName(QLatin1String(name));
    return label;
}
} // namespace

DownloadLocationSettings::DownloadLocationSettings(QWidget *parent)
    : FormSection(QStringLiteral("Downloads on this device"), parent), m_model(new DownloadLocationSettingsModel(this))
{
    setObjectName(QStringLiteral("DownloadLocationSettings"));
    m_defaultLine = Theme::caption(QStringLiteral("Default: the save dialog\u2019s usual folder."));
    m_defaultLine->setObjectName(QStringLiteral("defaultLine"));
    m_defaultLine->setWordWrap(true);
    addRow(m_defaultLine);
    m_defaultPath = selectable(Theme::caption2Font(), Theme::secondaryTextColor(), "defaultPath");
    addRow(m_defaultPath);
    m_current = selectable(Theme::captionFont(), {}, "currentFolder");
    addRow(m_current);

    auto *choose = new QPushButton(QStringLiteral("Choose download folder\u2026"));
    choose->setObjectName(QStringLiteral("chooseFolder"));
    connect(choose, &QPushButton::clicked, this, [this] { m_model->setChoosing(true); });
    addRow(choose);
    auto *reset = new QPushButton(QStringLiteral("Use default location"));
    reset->setObjectName(QStringLiteral("useDefault"));
    connect(reset, &QPushButton::clicked, m_model, &DownloadLocationSettingsModel::resetToDefault);
    addRow(reset);
    auto *note = Theme::secondaryLabel(
        QStringLiteral("Every download still asks where to save. Your chosen folder becomes the starting location."),
        Theme::captionFont());
    note->setWordWrap(true);
    addRow(note);
    m_error = selectable(Theme::captionFont(), Theme::amberColor(), "error");
    addRow(m_error);

    connect(m_model, &DownloadLocationSettingsModel::choosingChanged, this, &DownloadLocationSettings::showChooser);
    connect(m_model, &DownloadLocationSettingsModel::currentChanged, this, &DownloadLocationSettings::update);
    connect(m_model, &DownloadLocationSettingsModel::errorChanged, this, &DownloadLocationSettings::update);
    update();
}

void DownloadLocationSettings::update()
{
    const bool remembered = m_model->current().has_value();
    const auto fallback = remembered ? std::nullopt : DownloadLocationSettingsModel::defaultFolder();
    m_defaultLine->setVisible(!remembered);
    m_defaultPath->setText(fallback.value_or(QString()));
    m_defaultPath->setVisible(fallback.has_value());
    m_current->setText(m_model->currentPath());
    m_current->setVisible(remembered);
    m_error->setText(m_model->error());
    m_error->setVisible(!m_model->error().isEmpty());
}

void DownloadLocationSettings::showChooser()
{
    if (!m_model->choosing() || m_chooser)
        return;
    m_chooser = new QFileDialog(this, QStringLiteral("Choose download folder"));
    m_chooser->setAttribute(Qt::WA_DeleteOnClose);
    m_chooser->setFileMode(QFileDialog::Directory);
    m_chooser->setOption(QFileDialog::ShowDirsOnly);
    if (m_model->current())
        m_chooser->setDirectory(*m_model->current());
    connect(m_chooser, &QFileDialog::finished, this, [this](int result) {
        const auto chosen = m_chooser ? m_chooser->selectedFiles() : QStringList();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            m_model->folderChosen(chosen.first());
        else
            m_model->setChoosing(false);
    });
    m_chooser->open();
}
