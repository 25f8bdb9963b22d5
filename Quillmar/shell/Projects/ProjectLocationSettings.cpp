#include "Projects/ProjectLocationSettings.h"

#include "App/ScreenRegistry.h"
#include "Kit/FormSection.h"
#include "Kit/Theme.h"
#include "Kit/WhileShown.h"
#include "Projects/ProjectLocationsModel.h"
#include "Projects/RowWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

ProjectLocationSettings::ProjectLocationSettings(BridgeClient *remote, QWidget *parent)
    : QWidget(parent), m_model(new ProjectLocationsModel(remote, this))
{
    new WhileShown(this,
                   [model = QPointer<ProjectLocationsModel>(m_model)](CancellationToken cancel) -> QCoro::Task<void> {
                       co_await requireAlive(model)->load(cancel);
                   });
    const auto [bar, form] = buildFormScreen(this);
    bar->addStretch(1);
    m_reload = makeRefreshButton(this, QStringLiteral("Reload"));
    m_reload->setObjectName(QStringLiteral("reloadButton"));
    connect(m_reload, &QToolButton::clicked, this, [this] { detach(m_model->load()); });
    bar->addWidget(m_reload);

    auto *folders = form->addSection(QStringLiteral("Project folders on this computer"));
    folders->addRow(Theme::caption(QStringLiteral(
        "Saved Quillmar folders take priority. Other folders follow ChatGPT\u2019s project settings on this "
        "bridge\u2019s computer. Projects stay on the Codex volume; changing a location does not move files or "
        "change existing chat workspaces.")));
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    folders->addRow(rows);
    m_message = Theme::plainLabel(Theme::captionFont(), QStringLiteral("message"));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folders->addRow(m_message);

    m_rows = new RowWidgets(
        m_model, column, ProjectLocationsModel::IdRole,
        [this](const QModelIndex &) {
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("folderRow"));
            auto *lines = new QVBoxLayout(row);
            lines->setContentsMargins(0, 5, 0, 5);
            lines->setSpacing(8);
            lines->addWidget(Theme::plainLabel(Theme::headlineFont(), QStringLiteral("name"), row));
            auto *field = new QLineEdit(row);
            field->setObjectName(QStringLiteral("folderField"));
            field->setPlaceholderText(QStringLiteral("Folder on the bridge\u2019s computer"));
            field->setAccessibleName(QStringLiteral("Folder on the bridge\u2019s computer"));
            connect(field, &QLineEdit::textEdited, this,
                    [this, row](const QString &text) { m_model->edit(int(m_rows->widgets().indexOf(row)), text); });
            lines->addWidget(field);
            auto *status = Theme::plainLabel(Theme::captionFont(), QStringLiteral("status"), row);
            Theme::setTextColor(status, Theme::secondaryTextColor());
            lines->addWidget(status);
            auto *fallback = Theme::plainLabel(Theme::caption2Font(), QStringLiteral("defaultPath"), row);
            fallback->setTextInteractionFlags(Qt::TextSelectableByMouse);
            lines->addWidget(fallback);
            auto *buttons = new QHBoxLayout;
            auto *save = new QPushButton(QStringLiteral("Save folder"), row);
            save->setObjectName(QStringLiteral("saveButton"));
            auto *reset = new QPushButton(QStringLiteral("Use ChatGPT default"), row);
            reset->setObjectName(QStringLiteral("defaultButton"));
            for (auto [button, useDefault] : {std::pair{save, false}, std::pair{reset, true}})
                connect(button, &QPushButton::clicked, this, [this, row, useDefault] {
                    detach(m_model->save(int(m_rows->widgets().indexOf(row)), useDefault));
                });
            buttons->addWidget(save);
            buttons->addWidget(reset);
            buttons->addStretch(1);
            lines->addLayout(buttons);
            return row;
        },
        [this](QWidget *row, const QModelIndex &index) {
            row->findChild<QLabel *>(QStringLiteral("name"))
                ->setText(index.data(ProjectLocationsModel::NameRole).toString());
            auto *field = row->findChild<QLineEdit *>(QStringLiteral("folderField"));
            const auto text = index.data(ProjectLocationsModel::TextRole).toString();
            if (field->text() != text)
                field->setText(text);
            row->findChild<QLabel *>(QStringLiteral("status"))
                ->setText(index.data(ProjectLocationsModel::StatusRole).toString());
            row->findChild<QLabel *>(QStringLiteral("defaultPath"))
                ->setText(index.data(ProjectLocationsModel::DefaultRole).toString());
            const bool enabled = m_model->canSave();
            row->findChild<QPushButton *>(QStringLiteral("saveButton"))->setEnabled(enabled);
            row->findChild<QPushButton *>(QStringLiteral("defaultButton"))->setEnabled(enabled);
        },
        this);

    ScreenContext downloads;
    form->addWidget(ScreenRegistry::current().create(Screen::DownloadLocationSettings, downloads));

    connect(m_model, &ProjectLocationsModel::messageChanged, this, &ProjectLocationSettings::refreshState);
    connect(m_model, &ProjectLocationsModel::busyChanged, this, &ProjectLocationSettings::refreshState);
    connect(m_model, &ProjectLocationsModel::canSaveChanged, this, &ProjectLocationSettings::refreshState);
    refreshState();
}

void ProjectLocationSettings::refreshState()
{
    m_reload->setEnabled(!m_model->busy());
    m_message->setText(m_model->message());
    m_message->setVisible(!m_model->message().isEmpty());
    const bool enabled = m_model->canSave();
    for (auto *row : m_rows->widgets()) {
        row->findChild<QPushButton *>(QStringLiteral("saveButton"))->setEnabled(enabled);
        row->findChild<QPushButton *>(QStringLiteral("defaultButton"))->setEnabled(enabled);
    }
}
