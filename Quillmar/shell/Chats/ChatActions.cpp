#include "Chats/ChatActions.h"

#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatActionsModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace {
const QString renameTitle = QStringLiteral("Rename chat");
const QString renameMessage = QStringLiteral("Updates the name in Quillmar and ChatGPT on this chat\u2019s computer.");
const QString removeTitle = QStringLiteral("Remove this chat from Quillmar?");
const QString removeMessage = QStringLiteral(
    "Keeps the chat and its files in ChatGPT. Running work and queued requests continue. Use Show removed chats "
    "to restore it. This syncs across your connected Quillmar clients.");
const QString failureTitle = QStringLiteral("Chat action");
} // namespace

ChatActions::ChatActions(BridgeClient &client, const Chat &chat, QWidget *parent)
    : QObject(parent), m_parent(parent), m_model(new ChatActionsModel(client, chat, this))
{
    connect(m_model, &ChatActionsModel::changed, this, &ChatActions::present);
    // Without its client the row has nothing left to act on.
    connect(&client, &QObject::destroyed, this, &QObject::deleteLater);
}

ChatActions::~ChatActions()
{
    // The row went: so do its questions.
    for (QWidget *shown : {static_cast<QWidget *>(m_menu), static_cast<QWidget *>(m_rename),
                           static_cast<QWidget *>(m_remove), static_cast<QWidget *>(m_failure)})
        if (shown)
            shown->deleteLater();
}

QMenu *ChatActions::showMenu(const QPoint &globalPosition)
{
    if (m_menu)
        m_menu->close();
    auto *menu = new QMenu(m_parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("chatActionsMenu"));
    m_disconnect = menu->addAction(QStringLiteral("Disconnect referenced projects"), m_model,
                                   &ChatActionsModel::disconnectProjects);
    if (m_model->showsBuildNote()) {
        auto *note =
            menu->addAction(QStringLiteral("Requires bridge build %1").arg(ChatActionsModel::preferencesBuild));
        note->setEnabled(false);
    }
    m_renameItem = menu->addAction(Icons::symbol(QStringLiteral("pencil")), QStringLiteral("Rename chat\u2026"),
                                   m_model, &ChatActionsModel::startRename);
    m_restoreItem = nullptr;
    m_removeItem = nullptr;
    if (m_model->hidden())
        m_restoreItem = menu->addAction(QStringLiteral("Show in Quillmar"), m_model, &ChatActionsModel::restore);
    else
        m_removeItem =
            menu->addAction(QStringLiteral("Remove from Quillmar\u2026"), m_model, &ChatActionsModel::startRemove);
    m_menu = menu;
    refreshMenu();
    menu->popup(globalPosition);
    return menu;
}

void ChatActions::refreshMenu()
{
    if (!m_menu)
        return;
    m_disconnect->setEnabled(m_model->disconnectEnabled());
    m_renameItem->setEnabled(m_model->renameEnabled());
    if (m_restoreItem)
        m_restoreItem->setEnabled(m_model->restoreEnabled());
    if (m_removeItem)
        m_removeItem->setEnabled(m_model->removeEnabled());
}

void ChatActions::present()
{
    refreshMenu();
    showRename();
    showRemove();
    showFailure();
}

void ChatActions::showRename()
{
    if (!m_model->renaming()) {
        if (m_rename)
            m_rename->close();
        return;
    }
    if (m_rename) {
        m_renameButton->setEnabled(ChatActionsModel::acceptsName(m_model->name()));
        return;
    }
    auto *dialog = new QDialog(m_parent);
    dialog->setObjectName(QStringLiteral("renameAlert"));
    dialog->setWindowTitle(renameTitle);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(dialog);
    auto bold = Theme::headlineFont();
    column->addWidget(Theme::label(renameTitle, bold, {}, dialog));
    column->addWidget(Theme::paragraph(renameMessage, QApplication::font(), dialog));
    auto *field = new QLineEdit(m_model->name(), dialog);
    field->setObjectName(QStringLiteral("nameField"));
    field->setPlaceholderText(QStringLiteral("Chat name"));
    field->setMinimumWidth(320);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *rename = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    rename->setObjectName(QStringLiteral("renameButton"));
    rename->setDefault(true);
    rename->setEnabled(ChatActionsModel::acceptsName(m_model->name()));
    column->addWidget(buttons);

    connect(field, &QLineEdit::textChanged, m_model, &ChatActionsModel::setName);
    connect(rename, &QPushButton::clicked, m_model, &ChatActionsModel::confirmRename);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // However it closes, the question is over.
    connect(dialog, &QDialog::finished, m_model, &ChatActionsModel::cancelRename);
    m_rename = dialog;
    m_nameField = field;
    m_renameButton = rename;
    dialog->open();
    field->selectAll();
    field->setFocus();
}

void ChatActions::showRemove()
{
    if (!m_model->removing()) {
        if (m_remove)
            m_remove->close();
        return;
    }
    if (m_remove)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, removeTitle, removeTitle, QMessageBox::NoButton, m_parent);
    box->setObjectName(QStringLiteral("removeConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(removeMessage);
    auto *remove = box->addButton(QStringLiteral("Remove from Quillmar"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("removeButton"));
    Theme::setTextColor(remove, Theme::errorColor());
    auto *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, m_model, [this, box, remove] {
        if (box->clickedButton() == remove)
            m_model->confirmRemove();
        else
            m_model->cancelRemove();
    });
    m_remove = box;
    box->open();
}

void ChatActions::showFailure()
{
    const auto &message = m_model->message();
    if (message.isEmpty()) {
        if (m_failure)
            m_failure->close();
        return;
    }
    if (m_failure) {
        m_failure->setText(message);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, failureTitle, message, QMessageBox::Ok, m_parent);
    box->setObjectName(QStringLiteral("chatActionAlert"));
    // The bridge's words are shown as they came, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, m_model, &ChatActionsModel::dismissMessage);
    m_failure = box;
    box->open();
}

bool ChatActions::isIdle() const
{
    return !m_model->working() && !m_menu && !m_rename && !m_remove && !m_failure;
}

ChatListActions::ChatListActions(QAbstractItemView &view, int keyRole, Lookup lookup)
    : QObject(&view), m_view(view), m_keyRole(keyRole), m_lookup(std::move(lookup))
{
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&view, &QWidget::customContextMenuRequested, this, &ChatListActions::showMenu);
    auto *model = view.model();
    // A row that moves is removed and inserted again: whether its chat left the list is known only once
    // the model has settled.
    const auto settle = [this] { QMetaObject::invokeMethod(this, &ChatListActions::dropUnlisted, Qt::QueuedConnection); };
    connect(model, &QAbstractItemModel::rowsRemoved, this, settle);
    connect(model, &QAbstractItemModel::modelReset, this, settle);
}

ChatActions *ChatListActions::actionsAt(const QModelIndex &index)
{
    if (!index.isValid())
        return nullptr;
    const auto row = m_lookup(index);
    if (!row || !row->client)
        return nullptr;
    auto &actions = m_rows[row->key];
    if (!actions)
        actions = new ChatActions(*row->client, row->chat, &m_view);
    // The menu acts on the chat as the row shows it now; the row's own state stays.
    actions->model().setChat(row->chat);
    return actions;
}

QMenu *ChatListActions::showMenu(const QPoint &viewportPosition)
{
    auto *actions = actionsAt(m_view.indexAt(viewportPosition));
    return actions ? actions->showMenu(m_view.viewport()->mapToGlobal(viewportPosition)) : nullptr;
}

void ChatListActions::dropUnlisted()
{
    QSet<QString> listed;
    const auto *model = m_view.model();
    for (int row = 0, count = model->rowCount(); row < count; ++row)
        listed.insert(model->index(row, 0).data(m_keyRole).toString());
    for (auto found = m_rows.begin(); found != m_rows.end();) {
        auto &actions = found.value();
        // An open question or alert, or an action under way, stays until it ends: what the user typed or
        // must read is not taken away because the row left.
        const bool unlisted = !listed.contains(found.key());
        if (!actions || (unlisted && actions->isIdle())) {
            if (actions)
                actions->deleteLater();
            found = m_rows.erase(found);
        } else {
            ++found;
        }
    }
}
