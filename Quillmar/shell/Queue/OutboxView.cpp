#include "Queue/OutboxView.h"

#include "Fleet/BridgeFleet.h"
#include "Fleet/MachineBadge.h"
#include "Kit/Card.h"
#include "Kit/Icons.h"
#include "Kit/NavigationStack.h"
#include "Kit/Theme.h"
#include "Queue/QueueModel.h"
#include "Queue/QueueRequestEditor.h"
#include "Queue/QueueRows.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int thumbnailSize = 70;

// A wrapped, selectable label of plain text from a bridge.
QLabel *textLabel(const QString &objectName, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = Theme::label(QString(), font, color, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton *smallButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFont(Theme::captionFont());
    return button;
}

// One attachment as the request carries it: the photo's picture (a symbol when this device has no
// copy) and, for a file, its name.
QWidget *attachmentItem(const ChatAttachment &attachment, QWidget *parent)
{
    auto *item = new QWidget(parent);
    item->setObjectName(QStringLiteral("attachmentItem"));
    item->setFixedWidth(90);
    auto *layout = new QVBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *picture = new QLabel(item);
    picture->setFixedSize(thumbnailSize, thumbnailSize);
    picture->setAlignment(Qt::AlignCenter);
    QPixmap pixmap;
    if (!attachment.filename) {
        if (const auto bytes = ChatAttachment::storedData(attachment.id, std::nullopt))
            pixmap.loadFromData(*bytes);
    }
    if (!pixmap.isNull())
        picture->setPixmap(pixmap.scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        picture->setPixmap(Icons::symbol(attachment.filename ? QStringLiteral("doc.on.doc") : QStringLiteral("photo"),
                                         Theme::secondaryTextColor())
                               .pixmap(32, 32));
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    if (attachment.filename) {
        auto *name = Theme::label(*attachment.filename, Theme::caption2Font(), {}, item);
        name->setWordWrap(true);
        name->setAlignment(Qt::AlignHCenter);
        name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2 + 2);
        layout->addWidget(name);
    }
    layout->addStretch(1);
    return item;
}
} // namespace

// A row of the list: a card that shows one queued or forwarded request.
class QueueRowCard : public Card
{
public:
    QueueRowCard(QueueModel *model, const QModelIndex &index, QWidget *parent)
        : Card(parent), m_model(model), m_kind(index.data(QueueModel::KindRole).value<QueueModel::Kind>()),
          m_host(index.data(QueueModel::HostRole).toString())
    {
        contentLayout()->setSpacing(7);
        if (m_kind == QueueModel::Kind::Queued)
            buildQueued();
        else
            buildForwarded();
        showRow(index);
    }

    QueueModel::Kind kind() const { return m_kind; }
    const QString &requestID() const { return m_requestID; }

    void showRow(const QModelIndex &index)
    {
        m_requestID = index.data(QueueModel::RequestIDRole).toString();
        setProperty("requestID", m_requestID);
        if (m_kind == QueueModel::Kind::Queued)
            showQueued(index.data(QueueModel::RowRole).value<QueuedRequestRow>());
        else
            showForwarded(index.data(QueueModel::RowRole).value<ForwardedRequestRow>());
    }

private:
    void buildQueued()
    {
        setObjectName(QStringLiteral("queuedRequestRow"));
        m_title = textLabel(QStringLiteral("titleLabel"), Theme::headlineFont(), {}, this);
        addWidget(m_title);
        m_text = textLabel(QStringLiteral("textLabel"), QApplication::font(), {}, this);
        m_text->setMaximumHeight(QFontMetrics(m_text->font()).lineSpacing() * 4 + 4);
        addWidget(m_text);
        m_attachmentLabel = Theme::label(QString(), Theme::captionFont(), {}, this);
        m_attachmentLabel->setObjectName(QStringLiteral("attachmentLabel"));
        addWidget(m_attachmentLabel);
        m_strip = new QScrollArea(this);
        m_strip->setObjectName(QStringLiteral("attachmentStrip"));
        m_strip->setFrameShape(QFrame::NoFrame);
        m_strip->setWidgetResizable(true);
        m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_strip->setFixedHeight(thumbnailSize + 60);
        addWidget(m_strip);
        m_place = textLabel(QStringLiteral("placeLabel"), Theme::caption2Font(), Theme::secondaryTextColor(), this);
        addWidget(m_place);
        m_status = textLabel(QStringLiteral("statusLabel"), Theme::captionFont(), Theme::amberColor(), this);
        addWidget(m_status);
        m_attempts =
            textLabel(QStringLiteral("attemptsLabel"), Theme::captionFont(), Theme::secondaryTextColor(), this);
        addWidget(m_attempts);
        m_nextTime =
            textLabel(QStringLiteral("nextTimeLabel"), Theme::captionFont(), Theme::secondaryTextColor(), this);
        addWidget(m_nextTime);

        m_buttons = new QWidget(this);
        m_buttons->setObjectName(QStringLiteral("rowButtons"));
        auto *buttons = new QHBoxLayout(m_buttons);
        buttons->setContentsMargins(0, 0, 0, 0);
        m_edit = smallButton(QStringLiteral("editButton"), m_buttons);
        QObject::connect(m_edit, &QPushButton::clicked, this, [this] {
            if (m_model)
                m_model->startEditing(m_host, m_requestID);
        });
        buttons->addWidget(m_edit);
        m_retry = smallButton(QStringLiteral("retryButton"), m_buttons);
        m_retry->setText(QStringLiteral("Retry now"));
        QObject::connect(m_retry, &QPushButton::clicked, this, [this] {
            if (m_model)
                m_model->retry(m_host, m_requestID);
        });
        buttons->addWidget(m_retry);
        auto *remove = smallButton(QStringLiteral("removeButton"), m_buttons);
        remove->setText(QStringLiteral("Remove from queue"));
        Theme::setTextColor(remove, Theme::errorColor());
        QObject::connect(remove, &QPushButton::clicked, this, [this] {
            if (m_model)
                m_model->remove(m_host, m_requestID);
        });
        buttons->addWidget(remove);
        buttons->addStretch(1);
        addWidget(m_buttons);

        m_reviewNote = Theme::caption(QueuedRequestRow::reviewNote, this);
        m_reviewNote->setObjectName(QStringLiteral("reviewNote"));
        addWidget(m_reviewNote);
    }

    void showQueued(const QueuedRequestRow &row)
    {
        m_title->setText(row.title);
        m_text->setText(row.text);
        m_attachmentLabel->setText(row.attachmentLabel);
        m_attachmentLabel->setVisible(!row.attachments.isEmpty());
        m_strip->setVisible(!row.attachments.isEmpty());
        if (row.attachments != m_attachments) {
            m_attachments = row.attachments;
            auto *items = new QWidget;
            auto *layout = new QHBoxLayout(items);
            layout->setContentsMargins(0, 0, 0, 0);
            for (const auto &attachment : row.attachments)
                layout->addWidget(attachmentItem(attachment, items));
            layout->addStretch(1);
            m_strip->setWidget(items);
        }
        m_place->setText(row.place);
        m_place->setVisible(!row.place.isEmpty());
        m_status->setText(row.status);
        m_attempts->setText(row.attempts);
        m_nextTime->setText(row.nextTime);
        m_nextTime->setVisible(!row.nextTime.isEmpty());
        m_buttons->setVisible(row.showsButtons);
        m_edit->setText(row.editTitle);
        m_edit->setEnabled(row.editEnabled);
        m_retry->setVisible(row.showsRetry);
        m_reviewNote->setVisible(row.showsReviewNote);
    }

    void buildForwarded()
    {
        setObjectName(QStringLiteral("forwardedRequestRow"));
        auto *heading = new QHBoxLayout;
        heading->setSpacing(6);
        auto *symbol = new QLabel(this);
        symbol->setPixmap(Icons::symbol(QStringLiteral("network")).pixmap(16, 16));
        heading->addWidget(symbol);
        m_title = textLabel(QStringLiteral("titleLabel"), Theme::headlineFont(), {}, this);
        heading->addWidget(m_title, 1);
        contentLayout()->addLayout(heading);
        m_text = textLabel(QStringLiteral("textLabel"), QApplication::font(), {}, this);
        m_text->setMaximumHeight(QFontMetrics(m_text->font()).lineSpacing() * 4 + 4);
        addWidget(m_text);
        m_status = textLabel(QStringLiteral("statusLabel"), Theme::captionFont(), Theme::amberColor(), this);
        addWidget(m_status);
        m_attempts =
            textLabel(QStringLiteral("attemptsLabel"), Theme::caption2Font(), Theme::secondaryTextColor(), this);
        addWidget(m_attempts);
        m_retry = smallButton(QStringLiteral("retryForwardingButton"), this);
        m_retry->setText(QStringLiteral("Check / retry forwarding"));
        QObject::connect(m_retry, &QPushButton::clicked, this, [this] {
            if (m_model)
                m_model->retryForwarding(m_host, m_requestID);
        });
        addWidget(m_retry);
        contentLayout()->setAlignment(m_retry, Qt::AlignLeft);
    }

    void showForwarded(const ForwardedRequestRow &row)
    {
        m_title->setText(row.title);
        m_text->setText(row.text);
        m_status->setText(row.status);
        m_attempts->setText(row.attempts);
        m_retry->setEnabled(row.canRetry);
    }

    QPointer<QueueModel> m_model;
    QueueModel::Kind m_kind;
    QString m_host;
    QString m_requestID;
    QList<ChatAttachment> m_attachments;
    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_attachmentLabel = nullptr;
    QScrollArea *m_strip = nullptr;
    QLabel *m_place = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_attempts = nullptr;
    QLabel *m_nextTime = nullptr;
    QWidget *m_buttons = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_retry = nullptr;
    QLabel *m_reviewNote = nullptr;
};

// One machine: its badge, its sync state with the button that syncs it now, and its rows.
class MachineQueueSection : public QWidget
{
public:
    MachineQueueSection(BridgeFleet *fleet, QueueModel *model, const QModelIndex &index, QWidget *parent)
        : QWidget(parent), m_model(model), m_host(index.data(QueueModel::HostRole).toString())
    {
        setObjectName(QStringLiteral("machineSection"));
        setProperty("host", m_host);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(new MachineBadge(fleet, m_host, this), 0, Qt::AlignLeft);

        auto *header = new QVBoxLayout;
        header->setSpacing(4);
        m_syncMessage = textLabel(QStringLiteral("syncMessage"), Theme::captionFont(), {}, this);
        header->addWidget(m_syncMessage);
        m_connectionLine =
            textLabel(QStringLiteral("connectionLine"), Theme::caption2Font(), Theme::secondaryTextColor(), this);
        header->addWidget(m_connectionLine);
        auto *sync = smallButton(QStringLiteral("syncButton"), this);
        sync->setText(QStringLiteral("Sync this bridge now"));
        connect(sync, &QPushButton::clicked, this, [this] {
            if (m_model)
                m_model->syncNow(m_host);
        });
        header->addWidget(sync, 0, Qt::AlignLeft);
        layout->addLayout(header);

        m_rows = new QVBoxLayout;
        m_rows->setSpacing(10);
        layout->addLayout(m_rows);
        m_empty = Theme::secondaryLabel(QStringLiteral("No queued requests"), QApplication::font(), this);
        m_empty->setObjectName(QStringLiteral("emptyNote"));
        layout->addWidget(m_empty);
        showRow(index);
    }

    const QString &host() const { return m_host; }
    const QList<QueueRowCard *> &rows() const { return m_cards; }

    void showRow(const QModelIndex &index)
    {
        const auto header = index.data(QueueModel::RowRole).value<QueueSectionHeader>();
        m_syncMessage->setText(header.syncMessage);
        Theme::setTextColor(m_syncMessage, header.syncPending ? Theme::amberColor() : Theme::secondaryTextColor());
        m_connectionLine->setText(header.connectionLine);
        m_empty->setVisible(index.data(QueueModel::EmptyRole).toBool());
    }

    void insertRows(const QModelIndex &parent, int first, int last)
    {
        for (int row = first; row <= last; ++row) {
            auto *card = new QueueRowCard(m_model, m_model->index(row, 0, parent), this);
            m_cards.insert(row, card);
            m_rows->insertWidget(row, card);
        }
    }

    void removeRows(int first, int last)
    {
        for (int row = last; row >= first; --row)
            delete m_cards.takeAt(row);
    }

private:
    QPointer<QueueModel> m_model;
    QString m_host;
    QLabel *m_syncMessage;
    QLabel *m_connectionLine;
    QVBoxLayout *m_rows;
    QLabel *m_empty;
    QList<QueueRowCard *> m_cards;
};

OutboxView::OutboxView(BridgeFleet *fleet, QWidget *parent)
    : QWidget(parent), m_fleet(fleet), m_model(new QueueModel(*fleet, this))
{
    auto *page = new QWidget;
    m_column = new QVBoxLayout(page);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(24);
    m_column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("queueScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    auto *navigation = new NavigationStack(scroll, QStringLiteral("Request queue"), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigation);

    connect(m_model, &QueueModel::rowsInserted, this, &OutboxView::rowsInserted);
    connect(m_model, &QueueModel::rowsRemoved, this, &OutboxView::rowsRemoved);
    connect(m_model, &QueueModel::rowsMoved, this,
            [this](const QModelIndex &, int first, int, const QModelIndex &, int destination) {
                // Only machines move, one at a time, towards the top.
                auto *section = m_sections.takeAt(first);
                m_sections.insert(destination, section);
                m_column->removeWidget(section);
                m_column->insertWidget(destination, section);
            });
    connect(m_model, &QueueModel::dataChanged, this, &OutboxView::dataChanged);
    connect(m_model, &QueueModel::editingChanged, this, &OutboxView::editingChanged);
    connect(m_model, &QueueModel::refusalChanged, this, &OutboxView::refusalChanged);
    insertSections(0, m_model->rowCount() - 1);
}

OutboxView::~OutboxView() = default;

QueueRequestEditor *OutboxView::editor() const
{
    return m_editor;
}

QMessageBox *OutboxView::refusalAlert() const
{
    return m_alert;
}

QWidget *OutboxView::machineSection(const QString &host) const
{
    const auto found = std::find_if(m_sections.cbegin(), m_sections.cend(),
                                    [&](const MachineQueueSection *section) { return section->host() == host; });
    return found == m_sections.cend() ? nullptr : *found;
}

QWidget *OutboxView::requestRow(const QString &host, const QString &requestID) const
{
    const auto found = std::find_if(m_sections.cbegin(), m_sections.cend(),
                                    [&](const MachineQueueSection *section) { return section->host() == host; });
    if (found == m_sections.cend())
        return nullptr;
    for (auto *card : (*found)->rows()) {
        if (card->requestID() == requestID)
            return card;
    }
    return nullptr;
}

void OutboxView::insertSections(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const auto index = m_model->index(row, 0);
        auto *section = new MachineQueueSection(m_fleet, m_model, index, this);
        m_sections.insert(row, section);
        m_column->insertWidget(row, section);
        if (const int count = m_model->rowCount(index); count > 0)
            section->insertRows(index, 0, count - 1);
    }
}

void OutboxView::rowsInserted(const QModelIndex &parent, int first, int last)
{
    if (!parent.isValid())
        insertSections(first, last);
    else if (parent.row() < m_sections.size())
        m_sections.at(parent.row())->insertRows(parent, first, last);
}

void OutboxView::rowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (!parent.isValid()) {
        for (int row = last; row >= first; --row)
            delete m_sections.takeAt(row);
    } else if (parent.row() < m_sections.size()) {
        m_sections.at(parent.row())->removeRows(first, last);
    }
}

void OutboxView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    const auto parent = topLeft.parent();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        if (!parent.isValid()) {
            if (row < m_sections.size())
                m_sections.at(row)->showRow(m_model->index(row, 0));
            continue;
        }
        if (parent.row() >= m_sections.size())
            continue;
        const auto &cards = m_sections.at(parent.row())->rows();
        if (row < cards.size())
            cards.at(row)->showRow(m_model->index(row, 0, parent));
    }
}

void OutboxView::editingChanged()
{
    const auto &target = m_model->editing();
    if (!target || !m_fleet) {
        if (m_editor)
            m_editor->close();
        return;
    }
    if (m_editor && m_editor->target() == *target)
        return;
    if (m_editor)
        m_editor->close();
    m_editor = new QueueRequestEditor(m_fleet, target->host, target->requestID, this);
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the sheet, in any way, ends the editing; what that does to the request is the editor's.
    connect(m_editor, &QDialog::finished, m_model, [model = QPointer<QueueModel>(m_model), target = *target] {
        if (model && model->editing() == target)
            model->closeEditor();
    });
    m_editor->present();
}

void OutboxView::refusalChanged()
{
    const auto &message = m_model->refusal();
    if (message.isEmpty()) {
        if (m_alert)
            m_alert->close();
        return;
    }
    if (!m_alert) {
        m_alert =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Queued request"), QString(), QMessageBox::Ok, this);
        m_alert->setObjectName(QStringLiteral("queueRefusal"));
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        m_alert->setTextFormat(Qt::PlainText);
        connect(m_alert, &QDialog::finished, m_model, [model = QPointer<QueueModel>(m_model)] {
            if (model)
                model->dismissRefusal();
        });
    }
    m_alert->setText(message);
    m_alert->open();
}
