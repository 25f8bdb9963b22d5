#include "Chats/TimelinePane.h"

#include "App/Icons.h"
#include "App/Theme.h"
#include "App/UsageLimitNotice.h"
#include "Approvals/ApprovalSummary.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatPhotoThumbnail.h"
#include "Chats/ChatTimelineModel.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationModel.h"
#include "Chats/ConversationPaneModel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
constexpr int padding = 16;
constexpr int gap = 8;
constexpr int radius = 16;
constexpr int listSpacing = 8;
constexpr int previewLines = 3;

QFont captionFont()
{
    auto font = Theme::caption2Font();
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    return font;
}

QProgressBar *spinner(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 6);
    return bar;
}
} // namespace

// ---- Rows ----

TimelineRowDelegate::TimelineRowDelegate(Remote &remote, bool activity, QObject *parent)
    : QStyledItemDelegate(parent), m_remote(&remote), m_activity(activity),
      m_bodyFont(activity ? Theme::monospacedCaptionFont() : QApplication::font()), m_bodyMetrics(m_bodyFont),
      m_captionHeight(QFontMetrics(captionFont()).height()), m_calloutHeight(QFontMetrics(Theme::calloutFont()).height())
{
}

QString TimelineRowDelegate::bodyText(const QModelIndex &index)
{
    const auto text = index.data(ChatTimelineModel::TextRole).toString();
    if (!text.isEmpty())
        return text;
    return index.data(ChatTimelineModel::FilesRole).toStringList().isEmpty() ? QStringLiteral("Working…")
                                                                              : QStringLiteral("File attached");
}

QFont TimelineRowDelegate::bodyFont() const
{
    return m_bodyFont;
}

int TimelineRowDelegate::fixedHeight(const QModelIndex &index) const
{
    int height = 2 * padding + m_captionHeight + gap;
    if (!index.data(ChatTimelineModel::PhotosRole).toStringList().isEmpty())
        height += photoSide + gap;
    const auto files = index.data(ChatTimelineModel::FilesRole).toStringList().size();
    height += int(files) * (m_calloutHeight + gap);
    return height;
}

int TimelineRowDelegate::exactHeight(const QModelIndex &index, int width) const
{
    const auto body = m_bodyMetrics.boundingRect(QRect(0, 0, std::max(1, width - 2 * padding), 1 << 24),
                                                 Qt::TextWordWrap | Qt::TextWrapAnywhere, bodyText(index));
    return fixedHeight(index) + body.height();
}

int TimelineRowDelegate::estimatedHeight(const QModelIndex &index, int width) const
{
    const auto text = bodyText(index);
    const auto perLine = std::max(1, (width - 2 * padding) / std::max(1, m_bodyMetrics.averageCharWidth()));
    qsizetype lines = 0;
    qsizetype run = 0;
    for (const auto c : text) {
        if (c == u'\n') {
            lines += 1 + run / perLine;
            run = 0;
        } else {
            ++run;
        }
    }
    lines += 1 + run / perLine;
    return fixedHeight(index) + int(lines) * m_bodyMetrics.lineSpacing();
}

int TimelineRowDelegate::rowWidth(const QStyleOptionViewItem &option) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(parent());
    return view ? view->viewport()->width() - 2 * listSpacing : option.rect.width();
}

void TimelineRowDelegate::follow(QAbstractItemModel *rows)
{
    // Heights are kept by row and move with the rows, so that laying out a long list reads them in place.
    connect(rows, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        m_heights.insert(first, last - first + 1, Measured());
    });
    connect(rows, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        m_heights.remove(first, std::min<qsizetype>(last - first + 1, m_heights.size() - first));
    });
    connect(rows, &QAbstractItemModel::modelReset, this, [this, rows] { m_heights.fill(Measured(), rows->rowCount()); });
    connect(rows, &QAbstractItemModel::layoutChanged, this, [this, rows] { m_heights.fill(Measured(), rows->rowCount()); });
    connect(rows, &QAbstractItemModel::rowsMoved, this, [this, rows] { m_heights.fill(Measured(), rows->rowCount()); });
    m_heights.fill(Measured(), rows->rowCount());
}

QSize TimelineRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = rowWidth(option);
    if (index.row() >= m_heights.size())
        return {width, estimatedHeight(index, width)};
    auto &kept = m_heights[index.row()];
    if (kept.width == width && kept.length >= 0) {
        const auto length = kept.exact ? index.data(ChatTimelineModel::TextRole).toString().size() : kept.length;
        if (length == kept.length)
            return {width, kept.height};
        // A row drawn before (a streamed answer) is measured again, alone; rows never drawn are guessed once.
        kept = Measured{width, length, exactHeight(index, width), true};
        return {width, kept.height};
    }
    kept = Measured{width, index.data(ChatTimelineModel::TextRole).toString().size(), estimatedHeight(index, width),
                    false};
    return {width, kept.height};
}

const QImage *TimelineRowDelegate::photo(const QString &id, const QModelIndex &index) const
{
    const auto found = m_photos.constFind(id);
    if (found != m_photos.cend())
        return &*found;
    if (m_remote && !m_photosLoading.contains(id)) {
        m_photosLoading.insert(id);
        auto *self = const_cast<TimelineRowDelegate *>(this);
        ChatPhotoThumbnail::loadImage(
            *m_remote, id, self, [self, id, row = QPersistentModelIndex(index)](const QByteArray &bytes) {
                self->m_photos.insert(id, QImage::fromData(bytes));
                if (auto *view = qobject_cast<QAbstractItemView *>(self->parent()); view && row.isValid())
                    view->update(row);
            });
    }
    return nullptr;
}

void TimelineRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto role = index.data(ChatTimelineModel::RoleRole).toString();
    const bool you = role == u"YOU";
    const auto text = bodyText(index);
    const QRect area = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(area), radius, radius);
    painter->fillPath(panel, you ? Theme::cardColor() : Theme::windowBackgroundColor());
    if (option.state & QStyle::State_Selected) {
        painter->setPen(QPen(Theme::blueColor(), 1.5));
        painter->drawPath(panel);
    }

    int y = area.top() + padding;
    const int left = area.left() + padding;
    const int width = area.width() - 2 * padding;
    const auto caption = captionFont();
    painter->setFont(caption);
    painter->setPen(you ? Theme::amberColor() : Theme::blueColor());
    const int captionHeight = QFontMetrics(caption).height();
    painter->drawText(QRect(left, y, width, captionHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      role);
    y += captionHeight + gap;

    const auto photos = index.data(ChatTimelineModel::PhotosRole).toStringList();
    if (!photos.isEmpty()) {
        int x = left;
        for (const auto &id : photos) {
            const QRect frame(x, y, photoSide, photoSide);
            if (frame.right() > area.right())
                break;
            if (const auto *image = photo(id, index); image && !image->isNull()) {
                QRect target(QPoint(), image->size().scaled(frame.size(), Qt::KeepAspectRatio));
                target.moveCenter(frame.center());
                painter->drawImage(target, *image);
            } else {
                Icons::symbol(QStringLiteral("photo"), Theme::secondaryTextColor())
                    .paint(painter, frame.adjusted(50, 50, -50, -50));
            }
            x += photoSide + gap;
        }
        y += photoSide + gap;
    }

    const QFontMetrics callout(Theme::calloutFont());
    painter->setFont(Theme::calloutFont());
    painter->setPen(Theme::textColor());
    for (const auto &file : index.data(ChatTimelineModel::FilesRole).toStringList()) {
        const int line = callout.height();
        Icons::symbol(QStringLiteral("doc.fill"), Theme::blueColor()).paint(painter, QRect(left, y, line, line));
        painter->drawText(QRect(left + line + 6, y, width - line - 6, line), Qt::AlignLeft | Qt::TextSingleLine,
                          callout.elidedText(file, Qt::ElideMiddle, width - line - 6));
        y += line + gap;
    }

    painter->setFont(bodyFont());
    painter->setPen(Theme::textColor());
    painter->drawText(QRect(left, y, width, area.bottom() - y), Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    painter->restore();

    // The row drawn is measured exactly; a row whose estimate or earlier length was off gets its height.
    const int rowSpan = rowWidth(option);
    const auto exact = exactHeight(index, rowSpan);
    if (index.row() < m_heights.size())
        m_heights[index.row()] =
            Measured{rowSpan, index.data(ChatTimelineModel::TextRole).toString().size(), exact, true};
    if (exact != area.height()) {
        auto *self = const_cast<TimelineRowDelegate *>(this);
        QMetaObject::invokeMethod(
            self,
            [self, row = QPersistentModelIndex(index)] {
                if (row.isValid())
                    Q_EMIT self->sizeHintChanged(row);
            },
            Qt::QueuedConnection);
    }
}

QWidget *TimelineRowDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QPlainTextEdit(parent);
    editor->setReadOnly(true);
    editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor->setFont(bodyFont());
    editor->setObjectName(QStringLiteral("rowText"));
    return editor;
}

void TimelineRowDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *field = qobject_cast<QPlainTextEdit *>(editor))
        field->setPlainText(bodyText(index));
}

void TimelineRowDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                               const QModelIndex &) const
{
    editor->setGeometry(option.rect.adjusted(padding / 2, padding / 2, -padding / 2, -padding / 2));
}

// ---- The list ----

TimelineList::TimelineList(QWidget *parent) : QListView(parent)
{
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setSpacing(listSpacing);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    auto *bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { m_followEnd = value >= bar->maximum() - 4; });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_followEnd)
            bar->setValue(maximum);
    });
}

void TimelineList::setModel(QAbstractItemModel *model)
{
    QListView::setModel(model);
    // Another chat opens at its end.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_followEnd = true; });
}

void TimelineList::resizeEvent(QResizeEvent *event)
{
    const bool follow = m_followEnd;
    QListView::resizeEvent(event);
    m_followEnd = follow;
}

QString TimelineList::selectedText() const
{
    auto rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    std::sort(rows.begin(), rows.end());
    QStringList texts;
    for (const auto &row : std::as_const(rows))
        texts.append(TimelineRowDelegate::bodyText(row));
    return texts.join(QStringLiteral("\n\n"));
}

void TimelineList::copySelection() const
{
    const auto text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TimelineList::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void TimelineList::contextMenuEvent(QContextMenuEvent *event)
{
    const auto index = indexAt(event->pos());
    if (!index.isValid())
        return;
    if (!selectionModel()->isSelected(index))
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy"), this, &TimelineList::copySelection);
    menu.addAction(QStringLiteral("Select Text…"), this, [this, index] { edit(index); });
    menu.exec(event->globalPos());
}

// ---- The pane ----

TimelinePane::TimelinePane(ConversationModel &model, ConversationPaneModel &rows, QWidget *parent)
    : QWidget(parent), m_model(model), m_rows(rows), m_activity(rows.isActivity()), m_spinner(spinner(this)),
      m_list(new TimelineList(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto palette = header->palette();
    palette.setColor(QPalette::Window, Theme::cardColor());
    header->setPalette(palette);
    header->setAutoFillBackground(true);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 14, 14, 14);
    auto *icon = new QLabel(header);
    const int iconSide = QFontMetrics(Theme::headlineFont()).height();
    icon->setPixmap(Icons::symbol(m_activity ? QStringLiteral("terminal") : QStringLiteral("bubble.left.and.bubble.right"))
                        .pixmap(iconSide));
    headerRow->addWidget(icon);
    headerRow->addWidget(Theme::label(m_activity ? QStringLiteral("Command activity") : QStringLiteral("Conversation"),
                                      Theme::headlineFont(), {}, header));
    headerRow->addStretch(1);
    headerRow->addWidget(m_spinner);
    column->addWidget(header);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(8);
    column->addLayout(body, 1);

    if (!m_activity) {
        m_error = Theme::label(QString(), QApplication::font(), Theme::amberColor(), this);
        m_error->setWordWrap(true);
        m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_error->setObjectName(QStringLiteral("errorLine"));
        body->addWidget(m_error);
        m_loadEarlier = new QPushButton(QStringLiteral("Load earlier messages"), this);
        connect(m_loadEarlier, &QPushButton::clicked, &m_model, &ConversationModel::loadEarlierMessages);
        body->addWidget(m_loadEarlier, 0, Qt::AlignHCenter);
        m_loading = Theme::secondaryLabel(QStringLiteral("Loading messages…"), Theme::captionFont(), this);
        body->addWidget(m_loading, 0, Qt::AlignHCenter);
    } else {
        m_hint = Theme::secondaryLabel(
            QStringLiteral("Commands and file changes will appear here. Permission notices appear in the conversation."),
            Theme::calloutFont(), this);
        m_hint->setWordWrap(true);
        body->addWidget(m_hint);
    }

    m_list->setModel(&rows);
    auto *rowDelegate = new TimelineRowDelegate(model.remote(), m_activity, m_list);
    rowDelegate->follow(&rows);
    m_list->setItemDelegate(rowDelegate);
    m_list->setObjectName(m_activity ? QStringLiteral("activityList") : QStringLiteral("conversationList"));
    body->addWidget(m_list, 1);

    if (!m_activity) {
        m_cardArea = new QWidget(this);
        m_cardLayout = new QVBoxLayout(m_cardArea);
        m_cardLayout->setContentsMargins(0, 0, 0, 0);
        m_cardLayout->setSpacing(8);
        body->addWidget(m_cardArea);
    }

    connect(&m_model, &ConversationModel::changed, this, &TimelinePane::refresh);
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&rows, signal, this, &TimelinePane::refresh);
    connect(&rows, &QAbstractItemModel::modelReset, this, &TimelinePane::refresh);
    refresh();
}

void TimelinePane::refresh()
{
    m_spinner->setVisible(m_activity && m_model.isTurnActive());
    if (m_activity) {
        const bool empty = m_rows.rowCount() == 0;
        m_hint->setVisible(empty);
        m_list->setVisible(!empty);
        return;
    }
    const auto &remote = m_model.remote();
    m_error->setText(remote.error());
    m_error->setVisible(!remote.error().isEmpty());
    const auto &chats = remote.chats();
    m_loadEarlier->setVisible(chats.historyCursor().has_value() && m_model.selected());
    m_loadEarlier->setEnabled(!chats.loadingHistory() && remote.connected());
    m_loading->setVisible(chats.loadingHistory());
    rebuildCards();
}

void TimelinePane::rebuildCards()
{
    const auto notices = m_model.limitNotices();
    const auto requests = m_model.chatRequests();
    const auto host = m_model.remote().machineName();
    const auto now = QDateTime::currentDateTimeUtc();
    QStringList keys;
    for (const auto &notice : notices)
        keys.append(QStringLiteral("limit ") + notice.id + notice.message(host, now));
    for (const auto &request : requests)
        keys.append(QStringLiteral("request ") + request.method() + request.id().toVariant().toString() +
                    ApprovalSummary(request).title);
    if (keys == m_cardKeys)
        return;
    m_cardKeys = keys;
    while (auto *item = m_cardLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto card = [this](const QString &heading, const QString &title) {
        auto *widget = new QWidget(m_cardArea);
        auto *layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(6);
        layout->addWidget(Theme::label(heading, captionFont(), Theme::amberColor(), widget));
        auto *line = Theme::label(title, QApplication::font(), Theme::amberColor(), widget);
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(line);
        m_cardLayout->addWidget(widget);
        return widget;
    };
    for (const auto &notice : notices)
        card(QStringLiteral("USAGE LIMIT"), notice.message(host, now))->setObjectName(QStringLiteral("usageLimitCard"));
    for (const auto &request : requests) {
        const bool question = ConversationModel::isQuestion(request);
        const ApprovalSummary summary(request);
        auto *widget =
            card(question ? QStringLiteral("CODEX QUESTION") : QStringLiteral("PERMISSION NEEDED"), summary.title);
        widget->setObjectName(QStringLiteral("requestCard"));
        if (!summary.preview.isEmpty()) {
            const auto lines = summary.preview.split(u'\n').mid(0, previewLines).join(u'\n');
            auto *preview = Theme::label(lines, Theme::captionFont(), Theme::amberColor(), widget);
            preview->setWordWrap(true);
            preview->setMaximumHeight(QFontMetrics(Theme::captionFont()).lineSpacing() * previewLines + 2);
            widget->layout()->addWidget(preview);
        }
        auto *button = new QPushButton(question ? QStringLiteral("Answer question") : QStringLiteral("Review request"),
                                       widget);
        auto font = Theme::calloutFont();
        font.setUnderline(true);
        button->setFont(font);
        button->setFlat(true);
        Theme::setTextColor(button, Theme::amberColor());
        connect(button, &QPushButton::clicked, &m_model, &ConversationModel::requestReview);
        widget->layout()->addWidget(button);
        static_cast<QVBoxLayout *>(widget->layout())->setAlignment(button, Qt::AlignLeft);
    }
}

QList<QPushButton *> TimelinePane::requestButtons() const
{
    QList<QPushButton *> buttons;
    for (auto *card : cards()) {
        if (card->objectName() == u"requestCard")
            buttons.append(card->findChild<QPushButton *>());
    }
    return buttons;
}

QList<QWidget *> TimelinePane::cards() const
{
    QList<QWidget *> list;
    if (!m_cardLayout)
        return list;
    for (int item = 0; item < m_cardLayout->count(); ++item)
        list.append(m_cardLayout->itemAt(item)->widget());
    return list;
}
