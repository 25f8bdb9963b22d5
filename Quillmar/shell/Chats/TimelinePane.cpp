#include "Chats/TimelinePane.h"

#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Usage/UsageLimitNotice.h"
#include "Approvals/ApprovalSummary.h"
#include "BridgeClient/BridgeClient.h"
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
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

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

TimelineRowDelegate::TimelineRowDelegate(ChatsState &chats, bool activity, QObject *parent)
    : QStyledItemDelegate(parent), m_chats(&chats), m_activity(activity),
      m_bodyFont(activity ? Theme::monospacedCaptionFont() : QApplication::font()), m_bodyMetrics(m_bodyFont),
      m_captionFont(captionFont()), m_captionHeight(QFontMetrics(m_captionFont).height()),
      m_calloutHeight(QFontMetrics(Theme::calloutFont()).height())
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

int TimelineRowDelegate::oneLineHeight() const
{
    return 2 * padding + m_captionHeight + gap + m_bodyMetrics.height();
}

QSize TimelineRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = option.rect.width();
    int height = 2 * padding + m_captionHeight + gap;
    if (!index.data(ChatTimelineModel::PhotosRole).toStringList().isEmpty())
        height += photoSide + gap;
    height += int(index.data(ChatTimelineModel::FilesRole).toStringList().size()) * (m_calloutHeight + gap);
    const auto body = m_bodyMetrics.boundingRect(QRect(0, 0, std::max(1, width - 2 * padding), 1 << 24),
                                                 Qt::TextWordWrap | Qt::TextWrapAnywhere, bodyText(index));
    return {width, height + std::max(body.height(), m_bodyMetrics.height())};
}

const QImage *TimelineRowDelegate::photo(const QString &id, const QModelIndex &index) const
{
    const auto found = m_photos.constFind(id);
    if (found != m_photos.cend())
        return &*found;
    if (m_chats && !m_photosLoading.contains(id)) {
        m_photosLoading.insert(id);
        auto *self = const_cast<TimelineRowDelegate *>(this);
        ChatPhotoThumbnail::loadImage(
            *m_chats, id, self, [self, id, row = QPersistentModelIndex(index)](const QByteArray &bytes) {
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
    painter->setFont(m_captionFont);
    painter->setPen(you ? Theme::amberColor() : Theme::blueColor());
    painter->drawText(QRect(left, y, width, m_captionHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      role);
    y += m_captionHeight + gap;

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

    painter->setFont(m_bodyFont);
    painter->setPen(Theme::textColor());
    painter->drawText(QRect(left, y, width, area.bottom() - y), Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    painter->restore();
}

QWidget *TimelineRowDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QPlainTextEdit(parent);
    editor->setReadOnly(true);
    editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor->setFont(m_bodyFont);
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

TimelineList::TimelineList(QWidget *parent) : QAbstractItemView(parent)
{
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    auto *bar = verticalScrollBar();
    bar->setSingleStep(20);
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { m_followEnd = value >= bar->maximum() - 4; });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_followEnd)
            bar->setValue(maximum);
    });
}

void TimelineList::setModel(QAbstractItemModel *model)
{
    QAbstractItemView::setModel(model);
    // The base view follows insertions and changes; removals and reorders are followed here.
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    rowsRemovedFromModel(first, last);
            });
    connect(model, &QAbstractItemModel::layoutChanged, this, &TimelineList::relayout);
    connect(model, &QAbstractItemModel::rowsMoved, this, &TimelineList::relayout);
    relayout();
}

void TimelineList::reset()
{
    QAbstractItemView::reset();
    // Another chat opens at its end.
    m_followEnd = true;
    relayout();
}

void TimelineList::doItemsLayout()
{
    // Heights are kept row by row as rows change, so a layout only settles the rows in view.
    updateGeometries();
    viewport()->update();
}

int TimelineList::rowWidth() const
{
    return std::max(1, viewport()->width() - 2 * listSpacing);
}

int TimelineList::contentHeight() const
{
    return m_tops.isEmpty() ? 0 : m_tops.constLast() + m_heights.constLast() + listSpacing;
}

int TimelineList::verticalOffset() const
{
    return verticalScrollBar()->value();
}

int TimelineList::rowAtY(int y) const
{
    if (m_tops.isEmpty())
        return -1;
    const auto after = std::upper_bound(m_tops.cbegin(), m_tops.cend(), y);
    return int(std::max<qsizetype>(0, after - m_tops.cbegin() - 1));
}

void TimelineList::relayout()
{
    const auto *rowDelegate = qobject_cast<const TimelineRowDelegate *>(itemDelegate());
    const int guess = rowDelegate ? rowDelegate->oneLineHeight() : fontMetrics().height();
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    m_heights.fill(guess, rows);
    m_exact.fill(false, rows);
    m_tops.resize(rows);
    if (rows > 0) {
        m_tops[0] = listSpacing;
        shiftFrom(0);
    }
    m_measuredWidth = rowWidth();
    updateScrollRange();
    measureShown();
    viewport()->update();
}

void TimelineList::shiftFrom(int row)
{
    for (qsizetype next = std::max(1, row + 1); next < m_tops.size(); ++next)
        m_tops[next] = m_tops.at(next - 1) + m_heights.at(next - 1) + listSpacing;
}

bool TimelineList::measure(int row)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, rowWidth(), 0);
    const int height = itemDelegate()->sizeHint(option, model()->index(row, 0, rootIndex())).height();
    m_exact[row] = true;
    if (height == m_heights.at(row))
        return false;
    m_heights[row] = height;
    return true;
}

bool TimelineList::measureShown()
{
    if (m_tops.isEmpty() || !model())
        return false;
    if (rowWidth() != m_measuredWidth) {
        // The old heights stay as guesses until each row is drawn at the new width.
        m_measuredWidth = rowWidth();
        m_exact.fill(false);
    }
    bool changedAny = false;
    // Each pass may bring rows into view that were not before; a few passes settle it.
    for (int pass = 0; pass < 8; ++pass) {
        const int offset = verticalOffset();
        const int first = rowAtY(offset);
        const int anchor = offset - m_tops.at(first);
        const int bottom = offset + viewport()->height();
        bool changed = false;
        int row = first;
        for (int top = m_tops.at(first); row < m_tops.size() && top < bottom; ++row) {
            m_tops[row] = top;
            if (!m_exact.at(row))
                changed = measure(row) || changed;
            top += m_heights.at(row) + listSpacing;
        }
        if (!changed)
            break;
        changedAny = true;
        shiftFrom(row - 1);
        updateScrollRange();
        if (!m_followEnd)
            verticalScrollBar()->setValue(m_tops.at(first) + anchor);
    }
    return changedAny;
}

void TimelineList::updateScrollRange()
{
    auto *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    if (m_followEnd)
        bar->setValue(bar->maximum());
}

void TimelineList::updateGeometries()
{
    updateScrollRange();
    if (!m_painting)
        measureShown();
    QAbstractItemView::updateGeometries();
}

void TimelineList::resizeEvent(QResizeEvent *event)
{
    const bool follow = m_followEnd;
    QAbstractItemView::resizeEvent(event);
    m_followEnd = follow;
    updateScrollRange();
    measureShown();
}

void TimelineList::scrollContentsBy(int dx, int dy)
{
    // While painting, the view is drawn again whole once the rows in view are measured.
    if (!m_painting)
        QAbstractItemView::scrollContentsBy(dx, dy);
}

QRect TimelineList::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= m_tops.size())
        return {};
    return {listSpacing, m_tops.at(index.row()) - verticalOffset(), rowWidth(), m_heights.at(index.row())};
}

QModelIndex TimelineList::indexAt(const QPoint &point) const
{
    const int y = point.y() + verticalOffset();
    const int row = rowAtY(y);
    if (row < 0 || y >= m_tops.at(row) + m_heights.at(row) || point.x() < listSpacing ||
        point.x() >= listSpacing + rowWidth())
        return {};
    return model()->index(row, 0, rootIndex());
}

void TimelineList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.row() >= m_tops.size())
        return;
    const int row = index.row();
    if (!m_exact.at(row) && measure(row)) {
        shiftFrom(row);
        updateScrollRange();
    }
    const int top = m_tops.at(row) - listSpacing;
    const int bottom = m_tops.at(row) + m_heights.at(row) + listSpacing;
    const int height = viewport()->height();
    auto *bar = verticalScrollBar();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(top);
        break;
    case PositionAtBottom:
        bar->setValue(bottom - height);
        break;
    case PositionAtCenter:
        bar->setValue((top + bottom - height) / 2);
        break;
    case EnsureVisible:
        if (top < bar->value())
            bar->setValue(top);
        else if (bottom > bar->value() + height)
            bar->setValue(std::min(top, bottom - height));
        break;
    }
}

QModelIndex TimelineList::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int rows = int(m_tops.size());
    if (rows == 0)
        return {};
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    int row = current;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        row = current < 0 ? rows - 1 : current - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = current + 1;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MovePageUp:
        row = current < 0 ? 0 : rowAtY(m_tops.at(current) - viewport()->height());
        break;
    case MovePageDown:
        row = current < 0 ? 0 : rowAtY(m_tops.at(current) + viewport()->height());
        break;
    default:
        break;
    }
    return model()->index(std::clamp(row, 0, rows - 1), 0, rootIndex());
}

void TimelineList::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    if (m_tops.isEmpty() || !selectionModel())
        return;
    const auto area = rect.normalized();
    const int first = rowAtY(area.top() + verticalOffset());
    const int last = rowAtY(area.bottom() + verticalOffset());
    selectionModel()->select(
        QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())), command);
}

QRegion TimelineList::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const auto shown = viewport()->rect();
    for (const auto &range : selection) {
        if (range.parent() != rootIndex() || range.bottom() >= m_tops.size())
            continue;
        const QRect span(QPoint(listSpacing, m_tops.at(range.top()) - verticalOffset()),
                         QPoint(listSpacing + rowWidth(),
                                m_tops.at(range.bottom()) + m_heights.at(range.bottom()) - verticalOffset()));
        region += span.intersected(shown);
    }
    return region;
}

void TimelineList::rowsInserted(const QModelIndex &parent, int start, int end)
{
    if (!parent.isValid() && start >= 0 && start <= m_tops.size()) {
        const auto *rowDelegate = qobject_cast<const TimelineRowDelegate *>(itemDelegate());
        const int guess = rowDelegate ? rowDelegate->oneLineHeight() : fontMetrics().height();
        const int count = end - start + 1;
        m_heights.insert(start, count, guess);
        m_exact.insert(start, count, false);
        m_tops.insert(start, count, listSpacing);
        shiftFrom(std::max(0, start - 1));
        updateScrollRange();
        measureShown();
        viewport()->update();
    }
    QAbstractItemView::rowsInserted(parent, start, end);
}

void TimelineList::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void TimelineList::rowsRemovedFromModel(int start, int end)
{
    if (start < 0 || end >= m_tops.size() || start > end)
        return relayout();
    const int count = end - start + 1;
    m_heights.remove(start, count);
    m_exact.remove(start, count);
    m_tops.remove(start, count);
    if (!m_tops.isEmpty()) {
        m_tops[0] = listSpacing;
        shiftFrom(std::max(0, start - 1));
    }
    updateScrollRange();
    measureShown();
    viewport()->update();
}

void TimelineList::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (!topLeft.isValid() || topLeft.parent() != rootIndex() || bottomRight.row() >= m_tops.size())
        return;
    const int offset = verticalOffset();
    const int bottom = offset + viewport()->height();
    int firstChanged = -1;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        // A changed row in view is measured again now, alone; one out of view when it is next drawn.
        const bool shown = m_tops.at(row) < bottom && m_tops.at(row) + m_heights.at(row) > offset;
        if (!shown) {
            m_exact[row] = false;
        } else if (measure(row) && firstChanged < 0) {
            firstChanged = row;
        }
    }
    if (firstChanged < 0) {
        viewport()->update(visualRect(topLeft).united(visualRect(bottomRight)));
        return;
    }
    shiftFrom(firstChanged);
    updateScrollRange();
    measureShown();
    viewport()->update();
}

void TimelineList::paintEvent(QPaintEvent *event)
{
    if (!model() || m_tops.isEmpty())
        return;
    m_painting = true;
    const bool moved = measureShown();
    m_painting = false;
    if (moved) {
        // Rows measured just now moved what is in view: the whole view is drawn again after this.
        updateEditorGeometries();
        viewport()->update();
    }
    QPainter painter(viewport());
    const int offset = verticalOffset();
    const int bottom = offset + viewport()->height();
    const auto current = currentIndex();
    auto *rowDelegate = itemDelegate();
    for (int row = rowAtY(offset); row < m_tops.size() && m_tops.at(row) < bottom; ++row) {
        const auto index = model()->index(row, 0, rootIndex());
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        if (!event->region().intersects(option.rect))
            continue;
        if (selectionModel() && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (index == current && hasFocus())
            option.state |= QStyle::State_HasFocus;
        rowDelegate->paint(&painter, option, index);
    }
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
    QAbstractItemView::keyPressEvent(event);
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

    m_list->setItemDelegate(new TimelineRowDelegate(model.client().chats(), m_activity, m_list));
    m_list->setModel(&rows);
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
    const auto &client = m_model.client();
    m_error->setText(client.error());
    m_error->setVisible(!client.error().isEmpty());
    const auto &chats = client.chats();
    m_loadEarlier->setVisible(chats.historyCursor().has_value() && m_model.selected());
    m_loadEarlier->setEnabled(!chats.loadingHistory() && client.connected());
    m_loading->setVisible(chats.loadingHistory());
    rebuildCards();
}

void TimelinePane::rebuildCards()
{
    const auto notices = m_model.limitNotices();
    const auto requests = m_model.chatRequests();
    const auto host = m_model.client().machineName();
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
