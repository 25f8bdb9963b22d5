#include "Chats/WorkspacePicker.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/WorkspacePickerModel.h"
#include "Core/ShownText.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/MachineBadge.h"
#include "Kit/FormSection.h"
#include "Kit/MessageLine.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

WorkspacePicker::WorkspacePicker(BridgeClient &client, std::optional<Chat> chat, std::optional<Project> project,
                                 QWidget *over)
    : Sheet(over), m_model(new WorkspacePickerModel(client, std::move(chat), std::move(project), this))
{
    setObjectName(QStringLiteral("workspacePicker"));
    setWindowTitle(m_model->title());
    setMinimumSize(380, 330);
    contentLayout()->setSpacing(14);
    contentLayout()->setContentsMargins(20, 20, 20, 20);
    addWidget(Theme::label(m_model->title(), Theme::title2Font(), {}, this));

    auto *section = new FormSection(QString(), this);
    if (auto *fleet = qobject_cast<BridgeFleet *>(client.parent())) {
        auto *badgeRow = new QWidget(section);
        auto *badgeLayout = new QHBoxLayout(badgeRow);
        badgeLayout->setContentsMargins(0, 0, 0, 0);
        badgeLayout->addWidget(new MachineBadge(fleet, client.profileID(), badgeRow));
        badgeLayout->addStretch(1);
        section->addRow(badgeRow);
    }
    auto *explanation = Theme::paragraph(QStringLiteral("Choose this chat\u2019s individual project folder. Different "
                                                        "project folders can work in parallel; chats in the same "
                                                        "project still share its writer."),
                                         Theme::calloutFont(), section);
    section->addRow(explanation);

    m_folders = new QComboBox(section);
    m_folders->setObjectName(QStringLiteral("folderPicker"));
    m_folders->setAccessibleName(QStringLiteral("Project workspace"));
    m_folders->setModel(&m_model->folders());
    // A long folder name must not widen the sheet: the menu shows it whole.
    m_folders->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_folders->setMinimumContentsLength(20);
    m_folders->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    section->addRow(QStringLiteral("Project workspace"), m_folders);

    // Selectable, and a path without spaces cannot widen the sheet as a wrapped label would.
    m_path = new QLineEdit(section);
    m_path->setObjectName(QStringLiteral("chosenPath"));
    m_path->setReadOnly(true);
    m_path->setFrame(false);
    m_path->setFont(Theme::captionFont());
    m_path->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    Theme::setTextColor(m_path, Theme::secondaryTextColor());
    section->addRow(m_path);

    m_runningNote = Theme::paragraph(QStringLiteral("The current turn keeps its working folder. Your choice will apply "
                                                    "after it finishes."),
                                     Theme::captionFont(), section);
    m_runningNote->setObjectName(QStringLiteral("runningTurnNote"));
    Theme::setTextColor(m_runningNote, Theme::amberColor());
    section->addRow(m_runningNote);
    addWidget(section);

    m_progress = new QWidget(this);
    auto *progress = new QHBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    progress->addWidget(bar);
    progress->addWidget(
        Theme::secondaryLabel(QStringLiteral("Loading project folders\u2026"), QApplication::font(), m_progress));
    progress->addStretch(1);
    addWidget(m_progress);

    m_error = new MessageLine(this);
    m_error->setObjectName(QStringLiteral("workspaceError"));
    addWidget(m_error);
    contentLayout()->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    m_save = new QPushButton(m_model->confirmTitle(), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    buttons->addWidget(m_save);
    contentLayout()->addLayout(buttons);

    connect(m_folders, &QComboBox::activated, m_model, [this](int row) {
        m_model->select(m_folders->itemData(row, WorkspaceFolderList::PathRole).toString());
        // A choice the model refused shows the model's choice again.
        showSelected();
    });
    connect(m_cancel, &QPushButton::clicked, this, &WorkspacePicker::reject);
    connect(m_save, &QPushButton::clicked, m_model, &WorkspacePickerModel::save);
    connect(m_model, &WorkspacePickerModel::selectedChanged, this, &WorkspacePicker::showSelected);
    for (const auto signal : {&WorkspacePickerModel::loadingChanged, &WorkspacePickerModel::workingChanged,
                              &WorkspacePickerModel::canSaveChanged, &WorkspacePickerModel::turnRunningChanged})
        connect(m_model, signal, this, &WorkspacePicker::showState);
    connect(m_model, &WorkspacePickerModel::errorChanged, this, [this] {
        m_error->setWarning(m_model->error());
        Theme::setTextColor(m_error, Theme::amberColor());
    });
    connect(m_model, &WorkspacePickerModel::created, this, &WorkspacePicker::created);
    connect(m_model, &WorkspacePickerModel::done, this, &WorkspacePicker::accept);
    showSelected();
    showState();
}

QSize WorkspacePicker::sizeHint() const
{
    return {650, std::max(Sheet::sizeHint().height(), 360)};
}

void WorkspacePicker::reject()
{
    if (!m_model->working())
        Sheet::reject();
}

void WorkspacePicker::showEvent(QShowEvent *event)
{
    Sheet::showEvent(event);
    m_model->load();
}

void WorkspacePicker::showSelected()
{
    const auto &path = m_model->selected();
    m_folders->setCurrentIndex(m_model->folders().rowOf(path));
    m_path->setText(withoutControls(path, LineBreaks::Replaced));
    m_path->setCursorPosition(0);
    m_path->setToolTip(m_path->text());
    m_path->setVisible(!path.isEmpty());
}

void WorkspacePicker::showState()
{
    m_progress->setVisible(m_model->loading());
    m_runningNote->setVisible(m_model->turnRunning());
    m_folders->setEnabled(!m_model->working());
    m_cancel->setEnabled(!m_model->working());
    m_save->setEnabled(m_model->canSave());
}
