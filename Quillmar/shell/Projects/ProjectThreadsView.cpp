#include "Projects/ProjectThreadsView.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatActions.h"
#include "Chats/ChatTaskIndicator.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationView.h"
#include "Chats/WorkspacePicker.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/MachineBadge.h"
#include "Kit/FormSection.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"
#include "Kit/WhileShown.h"
#include "Projects/ProjectLinkControl.h"
#include "Projects/ProjectThreadsModel.h"
#include "Projects/ProjectTransferView.h"
#include "Projects/RowWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QCoro::Task<void> openChat(QPointer<BridgeClient> client, Chat chat)
{
    try {
        co_await requireAlive(client)->chats().openChat(chat);
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        // Only the chat still shown takes the failure.
        const auto &selected = client ? client->chats().selected() : std::nullopt;
        if (selected && selected->id == chat.id)
            client->setError(describeError(error));
    }
}
} // namespace

ProjectThreadsView::ProjectThreadsView(BridgeFleet &fleet, BridgeClient &client, Project project, QWidget *parent)
    : QWidget(parent), m_fleet(&fleet), m_client(&client),
      m_model(new ProjectThreadsModel(fleet, &client, std::move(project), this))
{
    new WhileShown(
        this,
        [model = QPointer<ProjectThreadsModel>(m_model)](CancellationToken cancel) -> QCoro::Task<void> {
            co_await requireAlive(model)->loadThreads(false, cancel);
        },
        false);
    build();
    connect(m_model, &ProjectThreadsModel::stateChanged, this, &ProjectThreadsView::refreshState);
    connect(m_model, &ProjectThreadsModel::showChat, this, &ProjectThreadsView::pushSelectedChat);
    connect(m_model, &ProjectThreadsModel::chooseWorkspace, this, &ProjectThreadsView::openWorkspacePicker);
    refreshState();
}

void ProjectThreadsView::build()
{
    const auto &project = m_model->project();
    const auto [bar, form] = buildFormScreen(this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search loaded threads"));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, m_model, &ProjectThreadsModel::setSearch);
    bar->addWidget(m_search, 1);
    m_showRemoved = new Toggle(QStringLiteral("Show removed chats"), this);
    m_showRemoved->setChecked(m_model->showRemoved());
    connect(m_showRemoved, &QAbstractButton::toggled, m_model, &ProjectThreadsModel::setShowRemoved);
    bar->addWidget(m_showRemoved);
    m_refresh = makeRefreshButton(this, QStringLiteral("Refresh"), true);
    connect(m_refresh, &QToolButton::clicked, m_model, &ProjectThreadsModel::reload);
    bar->addWidget(m_refresh);

    auto *actions = form->addSection();
    actions->addRow(new ProjectLinkControl(m_client, project));
    auto *linkNote = Theme::secondaryLabel(
        QStringLiteral("Paste this link in another project\u2019s chat to connect its context and requests."),
        Theme::captionFont());
    linkNote->setWordWrap(true);
    actions->addRow(linkNote);
    m_browser = new QPushButton(QStringLiteral("Open browser in ChatGPT on this computer"));
    m_browser->setObjectName(QStringLiteral("browserButton"));
    connect(m_browser, &QPushButton::clicked, m_model, &ProjectThreadsModel::openBrowserInChatGPT);
    actions->addRow(m_browser);
    m_newChat = new QPushButton(QStringLiteral("New chat in this project"));
    m_newChat->setObjectName(QStringLiteral("newChatButton"));
    connect(m_newChat, &QPushButton::clicked, m_model, &ProjectThreadsModel::newChatInProject);
    actions->addRow(m_newChat);
    m_transfer = new QPushButton(QStringLiteral("Transfer to another computer\u2026"));
    m_transfer->setObjectName(QStringLiteral("transferButton"));
    connect(m_transfer, &QPushButton::clicked, this, &ProjectThreadsView::openTransferSheet);
    m_add = new QPushButton(QStringLiteral("Add this project to ChatGPT"));
    m_add->setObjectName(QStringLiteral("addButton"));
    connect(m_add, &QPushButton::clicked, m_model, &ProjectThreadsModel::addProjectToChatGPT);
    m_updateNote = Theme::secondaryLabel(
        QStringLiteral("Update this bridge to build 48 to add existing projects to ChatGPT."), Theme::captionFont());
    m_updateNote->setObjectName(QStringLiteral("updateNote"));
    m_updateNote->setWordWrap(true);
    if (!m_model->isDesktop()) {
        actions->addRow(m_transfer);
        actions->addRow(m_add);
        actions->addRow(m_updateNote);
    } else {
        m_transfer->hide();
        m_add->hide();
        m_updateNote->hide();
    }
    m_actionMessage = Theme::plainLabel(Theme::captionFont(), QStringLiteral("actionMessage"));
    Theme::setTextColor(m_actionMessage, Theme::amberColor());
    actions->addRow(m_actionMessage);

    auto *machine = form->addSection();
    auto *badgeRow = new QWidget;
    auto *badgeLayout = new QHBoxLayout(badgeRow);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->addWidget(new MachineBadge(m_fleet, m_client->profileID()));
    badgeLayout->addStretch(1);
    machine->addRow(badgeRow);

    auto *threads = form->addSection(QStringLiteral("Existing threads"));
    m_loading = Theme::secondaryLabel(QStringLiteral("Loading threads\u2026"), QApplication::font());
    threads->addRow(m_loading);
    m_message = Theme::plainLabel(QApplication::font(), QStringLiteral("message"));
    Theme::setTextColor(m_message, Theme::amberColor());
    threads->addRow(m_message);
    m_retry = new QPushButton(QStringLiteral("Retry"));
    m_retry->setObjectName(QStringLiteral("retryButton"));
    connect(m_retry, &QPushButton::clicked, m_model, &ProjectThreadsModel::reload);
    threads->addRow(m_retry);
    m_empty = Theme::secondaryLabel(QString(), QApplication::font());
    m_empty->setObjectName(QStringLiteral("emptyNote"));
    threads->addRow(m_empty);
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    threads->addRow(rows);
    m_older = new QPushButton(QStringLiteral("Load older threads"));
    m_older->setObjectName(QStringLiteral("olderButton"));
    connect(m_older, &QPushButton::clicked, this, [this] { detach(m_model->loadThreads(true)); });
    threads->addRow(m_older);

    auto *visible = m_model->visible();
    m_rows = new RowWidgets(
        visible, column, ProjectThreadsModel::IdRole,
        [this](const QModelIndex &index) {
            auto *row = new QPushButton;
            row->setObjectName(QStringLiteral("threadRow"));
            row->setFlat(true);
            row->setMinimumHeight(48);
            row->setContextMenuPolicy(Qt::CustomContextMenu);
            auto *lines = new QVBoxLayout(row);
            lines->setContentsMargins(6, 4, 6, 4);
            lines->setSpacing(5);
            auto *first = new QHBoxLayout;
            auto *title = Theme::plainLabel(QApplication::font(), QStringLiteral("title"), row);
            title->setAttribute(Qt::WA_TransparentForMouseEvents);
            first->addWidget(title, 1);
            first->addWidget(new ChatTaskIndicator(*m_client, index.data(ProjectThreadsModel::IdRole).toString(), row),
                             0, Qt::AlignVCenter);
            lines->addLayout(first);
            auto *folder = Theme::secondaryLabel(QString(), Theme::captionFont(), row);
            folder->setObjectName(QStringLiteral("folder"));
            folder->setAttribute(Qt::WA_TransparentForMouseEvents);
            lines->addWidget(folder);
            connect(row, &QPushButton::clicked, this, [this, row] { openRow(int(m_rows->widgets().indexOf(row))); });
            connect(row, &QWidget::customContextMenuRequested, this, [this, row](const QPoint &point) {
                const int at = int(m_rows->widgets().indexOf(row));
                if (at < 0 || !m_client)
                    return;
                const auto source = m_model->visible()->mapToSource(m_model->visible()->index(at, 0));
                auto *actions = new ChatActions(*m_client, m_model->chat(source.row()), row);
                actions->showMenu(row->mapToGlobal(point));
            });
            return row;
        },
        [](QWidget *row, const QModelIndex &index) {
            auto *title = row->findChild<QLabel *>(QStringLiteral("title"));
            title->setText(index.data(ProjectThreadsModel::TitleRole).toString());
            title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
            row->findChild<QLabel *>(QStringLiteral("folder"))
                ->setText(index.data(ProjectThreadsModel::FolderRole).toString());
        },
        this);
    connect(visible, &QAbstractItemModel::rowsInserted, this, &ProjectThreadsView::refreshState);
    connect(visible, &QAbstractItemModel::rowsRemoved, this, &ProjectThreadsView::refreshState);
}

void ProjectThreadsView::refreshState()
{
    const auto &model = *m_model;
    const bool connected = model.connected();
    m_browser->setEnabled(connected);
    m_newChat->setEnabled(connected);
    m_transfer->setEnabled(model.canTransfer());
    m_add->setEnabled(model.canAddToChatGPT());
    if (!model.isDesktop())
        m_updateNote->setVisible(model.showsUpdateNote());
    m_actionMessage->setText(model.actionMessage());
    m_actionMessage->setVisible(!model.actionMessage().isEmpty());
    m_refresh->setEnabled(!model.loading() && connected);
    m_loading->setVisible(model.loading() && model.rowValues().isEmpty());
    m_message->setText(model.message().value_or(QString()));
    m_message->setVisible(model.message().has_value());
    m_retry->setVisible(model.message().has_value());
    m_empty->setText(model.emptyNote());
    m_empty->setVisible(!model.emptyNote().isEmpty());
    m_older->setVisible(model.nextCursor().has_value());
    m_older->setEnabled(!model.loading());
    if (m_showRemoved->isChecked() != model.showRemoved())
        m_showRemoved->setChecked(model.showRemoved());
}

void ProjectThreadsView::openRow(int row)
{
    if (row < 0 || !m_client)
        return;
    const auto source = m_model->visible()->mapToSource(m_model->visible()->index(row, 0));
    const auto chat = m_model->chat(source.row());
    Q_EMIT pushRequested(new ConversationView(*m_client, chat.id), m_client->chats().displayTitle(chat));
    detach(openChat(m_client, chat));
}

void ProjectThreadsView::pushSelectedChat()
{
    if (!m_client)
        return;
    const auto &selected = m_client->chats().selected();
    Q_EMIT pushRequested(new ConversationView(*m_client, selected ? selected->id : QString()),
                         selected ? m_client->chats().displayTitle(*selected) : QString());
}

void ProjectThreadsView::openWorkspacePicker()
{
    if (m_picker || !m_client)
        return;
    auto *picker = new WorkspacePicker(*m_client, std::nullopt, m_model->project(), this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker, &WorkspacePicker::created, m_model, &ProjectThreadsModel::openChatAndReload);
    m_picker = picker;
    picker->present();
}

void ProjectThreadsView::openTransferSheet()
{
    if (!m_fleet || !m_client)
        return;
    auto *sheet = new ProjectTransferView(*m_fleet, HostedProject{m_model->project(), m_client->profileID()}, this);
    sheet->present();
}
