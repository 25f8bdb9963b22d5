#include "Projects/ProjectsView.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationView.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/MachineBadge.h"
#include "Kit/FormSection.h"
#include "Kit/Icons.h"
#include "Kit/MessageLine.h"
#include "Kit/NavigationStack.h"
#include "Kit/Theme.h"
#include "Projects/ProjectLinkControl.h"
#include "Projects/ProjectThreadsView.h"
#include "Projects/ProjectTransferView.h"
#include "Projects/ProjectsModel.h"
#include "Projects/RowWidgets.h"
#include "Projects/TransferSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QToolButton>
#include <QVBoxLayout>

ProjectsView::ProjectsView(BridgeFleet &fleet, QWidget *parent)
    : QWidget(parent), m_model(new ProjectsModel(fleet, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new NavigationStack(buildRoot(), QStringLiteral("Projects"), this);
    layout->addWidget(m_stack);
    connect(m_model, &ProjectsModel::formChanged, this, &ProjectsView::refreshForm);
    connect(m_model, &ProjectsModel::chatCreated, this, &ProjectsView::pushNewChat);
    connect(&fleet, &BridgeFleet::requestedProjectChanged, this, [this] {
        if (isVisible())
            showRequestedProject();
    });
    refreshForm();
}

QWidget *ProjectsView::buildRoot()
{
    auto *root = new QWidget;
    const auto [bar, form] = buildFormScreen(root);
    bar->addStretch(1);
    m_refresh = makeRefreshButton(root, QStringLiteral("Refresh"), true);
    connect(m_refresh, &QToolButton::clicked, m_model, &ProjectsModel::refreshAllProjects);
    bar->addWidget(m_refresh);

    auto *create = form->addSection(QStringLiteral("Create a project"));
    m_machine = new QComboBox;
    m_machine->setObjectName(QStringLiteral("machinePicker"));
    connect(m_machine, &QComboBox::activated, this,
            [this](int index) { m_model->setHost(m_machine->itemData(index).toString()); });
    create->addRow(QStringLiteral("Machine"), m_machine);
    auto *hostNote = Theme::secondaryLabel(QStringLiteral("This machine will host the project, its chats, and its "
                                                          "queue. Other paired machines do not need to be online."),
                                           Theme::captionFont());
    hostNote->setWordWrap(true);
    create->addRow(hostNote);
    m_group = new QComboBox;
    m_group->setObjectName(QStringLiteral("groupPicker"));
    m_group->addItems(TransferSettings::groupNames);
    connect(m_group, &QComboBox::activated, this, [this](int index) { m_model->setGroup(m_group->itemText(index)); });
    create->addRow(QStringLiteral("Project category"), m_group);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setPlaceholderText(QStringLiteral("Project name"));
    m_name->setAccessibleName(QStringLiteral("Project name"));
    connect(m_name, &QLineEdit::textEdited, m_model, &ProjectsModel::setName);
    create->addRow(m_name);
    m_create = new QPushButton(QStringLiteral("Create project and chat"));
    m_create->setObjectName(QStringLiteral("createButton"));
    connect(m_create, &QPushButton::clicked, m_model, &ProjectsModel::createProjectAndChat);
    create->addRow(m_create);
    m_failure = new MessageLine;
    create->addRow(m_failure);

    auto *desktopRows = new QSortFilterProxyModel(this);
    desktopRows->setSourceModel(m_model);
    desktopRows->setFilterRole(ProjectsModel::DesktopRole);
    desktopRows->setFilterFixedString(QStringLiteral("true"));
    auto *folderRows = new QSortFilterProxyModel(this);
    folderRows->setSourceModel(m_model);
    folderRows->setFilterRole(ProjectsModel::DesktopRole);
    folderRows->setFilterFixedString(QStringLiteral("false"));

    auto *desktop = form->addSection(QStringLiteral("Codex projects"));
    auto *desktopColumn = new QWidget;
    desktop->addRow(desktopColumn);
    m_desktopRows = buildSection(desktopRows, desktopColumn);
    auto *folders = form->addSection(QStringLiteral("Project folders"));
    auto *folderColumn = new QWidget;
    folders->addRow(folderColumn);
    m_folderRows = buildSection(folderRows, folderColumn);
    return root;
}

RowWidgets *ProjectsView::buildSection(QSortFilterProxyModel *rows, QWidget *column)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto hosted = [this](QWidget *row) -> std::optional<HostedProject> {
        const auto id = row->property("rowKey").toString();
        for (const auto &project : m_model->rowValues()) {
            if (project.id() == id)
                return project;
        }
        return std::nullopt;
    };
    return new RowWidgets(
        rows, layout, ProjectsModel::IdRole,
        [this, hosted](const QModelIndex &index) {
            auto *row = new QPushButton;
            row->setObjectName(QStringLiteral("projectRow"));
            row->setFlat(true);
            row->setMinimumHeight(50);
            row->setContextMenuPolicy(Qt::CustomContextMenu);
            auto *lines = new QVBoxLayout(row);
            lines->setContentsMargins(6, 4, 6, 4);
            lines->setSpacing(5);
            auto *first = new QHBoxLayout;
            auto *icon = new QLabel(row);
            icon->setPixmap(Icons::bundled(QStringLiteral("folder"), Theme::amberColor()).pixmap(16, 16));
            first->addWidget(icon);
            auto *name = new QLabel(row);
            name->setObjectName(QStringLiteral("name"));
            name->setTextFormat(Qt::PlainText);
            first->addWidget(name, 1);
            first->addWidget(new MachineBadge(&m_model->fleet(), index.data(ProjectsModel::HostRole).toString(), row));
            lines->addLayout(first);
            auto *path = Theme::secondaryLabel(QString(), Theme::caption2Font(), row);
            path->setObjectName(QStringLiteral("path"));
            path->setTextFormat(Qt::PlainText);
            lines->addWidget(path);
            for (auto *child : row->findChildren<QWidget *>())
                child->setAttribute(Qt::WA_TransparentForMouseEvents);
            connect(row, &QPushButton::clicked, this, [this, row, hosted] {
                if (const auto project = hosted(row))
                    openProject(*project);
            });
            connect(row, &QWidget::customContextMenuRequested, this, [this, row, hosted](const QPoint &point) {
                if (const auto project = hosted(row))
                    showProjectMenu(*project, row->mapToGlobal(point));
            });
            return row;
        },
        [](QWidget *row, const QModelIndex &index) {
            row->findChild<QLabel *>(QStringLiteral("name"))->setText(index.data(ProjectsModel::NameRole).toString());
            row->findChild<QLabel *>(QStringLiteral("path"))->setText(index.data(ProjectsModel::PathRole).toString());
        },
        this);
}

void ProjectsView::refreshForm()
{
    const auto choices = machineChoices(m_model->fleet());
    bool same = m_machine->count() == choices.size();
    for (int row = 0; same && row < choices.size(); ++row)
        same = m_machine->itemData(row).toString() == choices.at(row).id &&
               m_machine->itemText(row) == choices.at(row).label;
    if (!same) {
        m_machine->clear();
        for (const auto &choice : choices)
            m_machine->addItem(choice.label, choice.id);
    }
    m_machine->setCurrentIndex(std::max(m_machine->findData(m_model->host()), 0));
    m_group->setCurrentIndex(std::max(m_group->findText(m_model->group()), 0));
    if (m_name->text() != m_model->name())
        m_name->setText(m_model->name());
    m_create->setEnabled(m_model->canCreate());
    if (m_model->message().isEmpty())
        m_failure->clear();
    else
        m_failure->setError(m_model->message());
}

ProjectThreadsView *ProjectsView::openProject(const HostedProject &project)
{
    auto *client = m_model->fleet().client(project.host);
    if (!client)
        return nullptr;
    auto *screen = new ProjectThreadsView(m_model->fleet(), *client, project.project);
    screen->setObjectName(project.id());
    connect(screen, &ProjectThreadsView::pushRequested, m_stack, &NavigationStack::push);
    m_stack->push(screen, project.project.name);
    return screen;
}

void ProjectsView::showProjectMenu(const HostedProject &project, const QPoint &globalPosition)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto *link = new ProjectLinkControl(m_model->client(project), project.project, menu);
    link->hide();
    auto *copy = menu->addAction(link->icon(), link->text());
    connect(copy, &QAction::triggered, link, &ProjectLinkControl::copyLink);
    copy->setEnabled(link->isEnabled());
    if (project.project.kind != QStringLiteral("desktop")) {
        auto *transfer = menu->addAction(QStringLiteral("Transfer to another computer\u2026"));
        connect(transfer, &QAction::triggered, this, [this, project] { openTransferSheet(project); });
        transfer->setEnabled(m_model->canTransfer());
    }
    menu->popup(globalPosition);
}

void ProjectsView::openTransferSheet(const HostedProject &project)
{
    auto *sheet = new ProjectTransferView(m_model->fleet(), project, this);
    sheet->present();
}

void ProjectsView::pushNewChat(const QString &host)
{
    auto *client = m_model->fleet().client(host);
    const auto &selected = client->chats().selected();
    m_stack->push(new ConversationView(*client, selected ? selected->id : QString()),
                  selected ? client->chats().displayTitle(*selected) : QString());
}

void ProjectsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    showRequestedProject();
}

void ProjectsView::showRequestedProject()
{
    const auto project = m_model->takeRequestedProject();
    if (!project)
        return;
    // A link to another project replaces the shown one with a fresh screen.
    m_stack->popToRoot();
    openProject(*project);
}
