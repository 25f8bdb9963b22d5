#include "Chats/ChatsView.h"

#include "Kit/ErrorPresenter.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"
#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatActions.h"
#include "Chats/ChatListDelegate.h"
#include "Chats/ChatListModel.h"
#include "Chats/ChatsTabModel.h"
#include "Chats/ConversationModel.h"
#include "Chats/ConversationView.h"
#include "Chats/WorkspacePicker.h"
#include "Notifications/NotificationRequests.h"
#include "Fleet/BridgeFleet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

ChatsView::ChatsView(BridgeFleet &fleet, NotificationRequests *requests, QWidget *parent)
    : QWidget(parent), m_model(new ChatsTabModel(fleet, this)), m_requests(requests)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    layout->addWidget(split);

    split->addWidget(buildSidebar());
    m_detail = new QStackedWidget(split);
    m_placeholder = buildPlaceholder();
    m_detail->addWidget(m_placeholder);
    split->addWidget(m_detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({320, 700});

    connect(m_model, &ChatsTabModel::selectedChatChanged, this, &ChatsView::showSelection);
    connect(m_model, &ChatsTabModel::shownChatChanged, this, &ChatsView::showChat);
    connect(m_model, &ChatsTabModel::olderChatsChanged, this, &ChatsView::showOlderChats);
    // The highlighted row follows the list as rows come and go.
    auto &list = m_model->list();
    connect(&list, &QAbstractItemModel::rowsInserted, this, &ChatsView::showSelection);
    connect(&list, &QAbstractItemModel::layoutChanged, this, &ChatsView::showSelection);
    showOlderChats();
    showChat();
}

QWidget *ChatsView::buildSidebar()
{
    auto *sidebar = new QWidget(this);
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    toolbar->addWidget(Theme::label(QStringLiteral("Chats"), Theme::title2Font(), {}, sidebar));
    toolbar->addStretch(1);
    m_showRemoved = new Toggle(QStringLiteral("Show removed chats"), sidebar);
    m_showRemoved->setObjectName(QStringLiteral("showRemovedToggle"));
    m_showRemoved->setChecked(m_model->list().showRemoved());
    toolbar->addWidget(m_showRemoved);
    m_refresh = new QToolButton(sidebar);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setIcon(Icons::symbol(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolTip(QStringLiteral("Refresh"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh"));
    m_refresh->setAutoRaise(true);
    toolbar->addWidget(m_refresh);
    column->addLayout(toolbar);

    m_search = new QLineEdit(sidebar);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setClearButtonEnabled(true);
    column->addWidget(m_search);

    m_list = new QListView(sidebar);
    m_list->setObjectName(QStringLiteral("chatList"));
    m_list->setModel(&m_model->list());
    m_list->setItemDelegate(new ChatListDelegate(m_model->fleet(), m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_list, 1);
    // Each row's actions go to the client of the row's own machine.
    const auto rowAt = [this](const QModelIndex &index) -> std::optional<ChatListActions::Row> {
        const auto &list = m_model->list();
        auto *client = list.client(index.data(ChatListModel::HostRole).toString());
        if (!client)
            return std::nullopt;
        return ChatListActions::Row{index.data(ChatListModel::HostedIDRole).toString(), client,
                                    list.chatAt(index.row()).chat};
    };
    m_actions = new ChatListActions(*m_list, ChatListModel::HostedIDRole, rowAt);

    m_olderColumn = new QVBoxLayout;
    m_olderColumn->setSpacing(4);
    column->addLayout(m_olderColumn);

    connect(m_search, &QLineEdit::textChanged, &m_model->list(), &ChatListModel::setSearch);
    connect(m_showRemoved, &Toggle::toggled, &m_model->list(), &ChatListModel::setShowRemoved);
    connect(&m_model->list(), &ChatListModel::showRemovedChanged, this,
            [this] { m_showRemoved->setChecked(m_model->list().showRemoved()); });
    connect(m_refresh, &QToolButton::clicked, m_model, &ChatsTabModel::refresh);
    const auto open = [this](const QModelIndex &index) {
        m_model->select(index.data(ChatListModel::HostedIDRole).toString());
    };
    connect(m_list, &QListView::clicked, this, open);
    connect(m_list, &QListView::activated, this, open);
    return sidebar;
}

QWidget *ChatsView::buildPlaceholder()
{
    auto *placeholder = new QWidget(this);
    placeholder->setObjectName(QStringLiteral("chatPlaceholder"));
    auto *column = new QVBoxLayout(placeholder);
    column->setSpacing(8);
    column->addStretch(1);
    auto *symbol = new QLabel(placeholder);
    const int size = 40;
    symbol->setPixmap(Icons::symbol(QStringLiteral("bubble.left.and.bubble.right"), Theme::secondaryTextColor())
                          .pixmap(size, size));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto *title = Theme::label(QStringLiteral("Choose a chat"), Theme::title2Font(), {}, placeholder);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto *description =
        Theme::secondaryLabel(QStringLiteral("Switch chats while work continues on your paired computers."),
                              QApplication::font(), placeholder);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    column->addWidget(description);
    column->addStretch(1);
    return placeholder;
}

void ChatsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A request made while the tab was away is taken when it shows.
    m_model->takeRequestedChat();
}

void ChatsView::showSelection()
{
    const auto &selected = m_model->selectedChat();
    auto *selection = m_list->selectionModel();
    // The lit row follows its chat through inserts and moves by itself; it is looked for only when lost.
    if (selected && selection->isSelected(selection->currentIndex()) &&
        selection->currentIndex().data(ChatListModel::HostedIDRole).toString() == *selected)
        return;
    const int row = selected ? m_model->list().rowOf(*selected) : -1;
    if (row < 0) {
        // The open chat may be out of the list (removed, or not found by the search): no row is lit.
        selection->clear();
        return;
    }
    const auto index = m_model->list().index(row, 0);
    if (selection->currentIndex() != index || !selection->isSelected(index))
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void ChatsView::showChat()
{
    const auto shown = m_model->shownChat();
    if (m_conversation) {
        m_detail->removeWidget(m_conversation);
        m_conversation->deleteLater();
        m_conversation = nullptr;
    }
    if (!shown) {
        m_detail->setCurrentWidget(m_placeholder);
        return;
    }
    // A fresh screen for every chat, with fresh view state.
    auto *conversation = new ConversationView(*m_model->fleet().client(shown->host), shown->chat.id, m_detail);
    conversation->setObjectName(shown->id());
    conversation->setReviewRequests(m_requests);
    connect(conversation, &ConversationView::workspaceRequested, this, &ChatsView::openWorkspacePicker);
    m_conversation = conversation;
    // The conversation shows its client's error at its top; the window does not alert it as well.
    new InlineError(m_conversation.data(), m_model->clientOf(shown->host));
    m_detail->addWidget(m_conversation);
    m_detail->setCurrentWidget(m_conversation);
    showSelection();
}

void ChatsView::showOlderChats()
{
    const auto &older = m_model->olderChats();
    QSet<QString> hosts;
    for (int position = 0; position < older.size(); ++position) {
        const auto &machine = older.at(position);
        hosts.insert(machine.host);
        auto *&button = m_olderButtons[machine.host];
        if (!button) {
            button = new QPushButton(this);
            button->setObjectName(QStringLiteral("olderChatsButton"));
            connect(button, &QPushButton::clicked, m_model, [this, host = machine.host] { m_model->loadOlder(host); });
        }
        button->setText(machine.label);
        // In profile order, whichever machine's cursor came first.
        m_olderColumn->removeWidget(button);
        m_olderColumn->insertWidget(position, button);
    }
    for (auto button = m_olderButtons.begin(); button != m_olderButtons.end();) {
        if (hosts.contains(button.key())) {
            ++button;
            continue;
        }
        delete button.value();
        button = m_olderButtons.erase(button);
    }
}

WorkspacePicker *ChatsView::workspacePicker() const
{
    return m_workspacePicker;
}

void ChatsView::openWorkspacePicker()
{
    auto *conversation = qobject_cast<ConversationView *>(m_conversation);
    if (!conversation)
        return;
    auto &model = conversation->model();
    const auto chat = model.selected();
    if (m_workspacePicker || !chat) {
        if (!m_workspacePicker)
            model.setChooseWorkspace(false);
        return;
    }
    auto *picker = new WorkspacePicker(model.client(), *chat, std::nullopt, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker, &QDialog::finished, conversation,
            [conversation] { conversation->model().setChooseWorkspace(false); });
    m_workspacePicker = picker;
    picker->present();
}
