#include "Chats/ChatListDelegate.h"

#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Chats/ChatListModel.h"
#include "Chats/ChatTaskIndicator.h"
#include "Fleet/BridgeFleet.h"
#include "BridgeClient/BridgeClient.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

namespace {
constexpr int horizontalMargin = 12;
constexpr int verticalMargin = 8;
constexpr int lineGap = 5;
constexpr int itemGap = 6;
constexpr int maximumTitleLines = 2;
// The machine's line, as its badge draws it elsewhere.
constexpr int machineDot = 7;
constexpr int machineGap = 5;

int removedMarkSize()
{
    return QFontMetrics(QApplication::font()).height();
}

ChatTaskState::Mark markOf(const QModelIndex &index)
{
    return ChatTaskState::Mark(index.data(ChatListModel::StatusMarkRole).toInt());
}

// The title broken into at most two lines of `width`; the second ends in an ellipsis when more follows.
QStringList titleLines(const QString &title, const QFont &font, int width)
{
    QStringList lines;
    const QFontMetrics metrics(font);
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        auto line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maximumTitleLines - 1) {
            lines.append(metrics.elidedText(title.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(title.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}
} // namespace

ChatListDelegate::ChatListDelegate(BridgeFleet &fleet, QAbstractItemView *view)
    : QStyledItemDelegate(view), m_fleet(&fleet), m_view(view)
{
    // A machine's new name or connection shows on the rows of its chats.
    connect(&fleet, &BridgeFleet::machinesChanged, view->viewport(), qOverload<>(&QWidget::update));
}

ChatListDelegate::Machine ChatListDelegate::machine(const QString &host) const
{
    if (!m_fleet)
        return {};
    const auto profile = m_fleet->profile(host);
    return {profile.name, BridgeFleet::machineColor(profile.slot), !m_fleet->client(host)->connected()};
}

QSize ChatListDelegate::machineSize(const Machine &shown)
{
    const QFontMetrics metrics(Theme::captionFont());
    int width = machineDot + machineGap + metrics.horizontalAdvance(shown.name);
    if (shown.offline)
        width += machineGap + QFontMetrics(Theme::caption2Font()).height();
    return {width, metrics.height()};
}

void ChatListDelegate::paintMachine(QPainter &painter, const QRect &rect, const Machine &shown)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shown.color);
    painter.drawEllipse(QRectF(rect.left(), rect.center().y() - machineDot / 2.0, machineDot, machineDot));
    const QFontMetrics metrics(Theme::captionFont());
    const int nameLeft = rect.left() + machineDot + machineGap;
    painter.setFont(Theme::captionFont());
    painter.setPen(Theme::secondaryTextColor());
    painter.drawText(QRect(nameLeft, rect.top(), metrics.horizontalAdvance(shown.name), rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shown.name);
    if (shown.offline) {
        const int size = QFontMetrics(Theme::caption2Font()).height();
        const QRect mark(nameLeft + metrics.horizontalAdvance(shown.name) + machineGap,
                         rect.center().y() - size / 2, size, size);
        Icons::bundled(QStringLiteral("wifi.slash"), Theme::amberColor()).paint(&painter, mark);
    }
    painter.restore();
}

int ChatListDelegate::titleWidth(int rowWidth, const QModelIndex &index) const
{
    int width = rowWidth - 2 * horizontalMargin;
    if (index.data(ChatListModel::RemovedRole).toBool())
        width -= removedMarkSize() + itemGap;
    const auto badge = ChatTaskIndicator::badgeSize(markOf(index), index.data(ChatListModel::QueuedCountRole).toInt());
    if (!badge.isEmpty())
        width -= badge.width() + itemGap;
    return std::max(width, 40);
}

ChatListDelegate::Layout ChatListDelegate::layout(const QRect &rect, const QModelIndex &index) const
{
    Layout parts;
    const auto font = QApplication::font();
    const QFontMetrics metrics(font);
    const int width = titleWidth(rect.width(), index);
    const auto lines = titleLines(index.data(Qt::DisplayRole).toString(), font, width);
    int textWidth = 0;
    for (const auto &line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    parts.title = QRect(rect.left() + horizontalMargin, rect.top() + verticalMargin, std::min(textWidth, width),
                        int(lines.size()) * metrics.lineSpacing());
    int x = parts.title.right() + 1 + itemGap;
    if (index.data(ChatListModel::RemovedRole).toBool()) {
        parts.removed = QRect(x, parts.title.center().y() - removedMarkSize() / 2, removedMarkSize(), removedMarkSize());
        x = parts.removed.right() + 1 + itemGap;
    }
    const auto badge = ChatTaskIndicator::badgeSize(markOf(index), index.data(ChatListModel::QueuedCountRole).toInt());
    if (!badge.isEmpty())
        parts.badge = QRect(QPoint(x, parts.title.center().y() - badge.height() / 2), badge);
    parts.machine = QRect(QPoint(rect.left() + horizontalMargin, parts.title.bottom() + 1 + lineGap),
                          machineSize(machine(index.data(ChatListModel::HostRole).toString())));
    return parts;
}

void ChatListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The row's background and selection as the style draws them; the contents are drawn here.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const auto *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    const auto parts = layout(option.rect, index);
    painter->save();
    painter->setFont(QApplication::font());
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : Theme::textColor());
    const auto lines = titleLines(index.data(Qt::DisplayRole).toString(), QApplication::font(), titleWidth(option.rect.width(), index));
    const QFontMetrics metrics(QApplication::font());
    for (int line = 0; line < lines.size(); ++line) {
        painter->drawText(QRect(parts.title.left(), parts.title.top() + line * metrics.lineSpacing(),
                                parts.title.width(), metrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter, lines.at(line));
    }
    if (!parts.removed.isEmpty())
        Icons::bundled(QStringLiteral("eye.slash"), Theme::amberColor()).paint(painter, parts.removed);
    if (!parts.badge.isEmpty())
        ChatTaskIndicator::paintBadge(*painter, parts.badge, markOf(index),
                                      index.data(ChatListModel::QueuedCountRole).toInt());
    paintMachine(*painter, parts.machine, machine(index.data(ChatListModel::HostRole).toString()));
    painter->restore();
}

QSize ChatListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width() > 0 ? m_view->viewport()->width() : option.rect.width();
    const auto parts = layout(QRect(0, 0, width, 0), index);
    return {width, parts.machine.bottom() + 1 + verticalMargin};
}

bool ChatListDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto parts = layout(option.rect, index);
    QString text;
    if (parts.removed.contains(event->pos()))
        text = QStringLiteral("Removed from Quillmar");
    else if (parts.machine.contains(event->pos()) && machine(index.data(ChatListModel::HostRole).toString()).offline)
        text = QStringLiteral("Offline");
    else if (parts.badge.contains(event->pos()))
        text = ChatTaskIndicator::toolTipAt(parts.badge, event->pos(), markOf(index),
                                            index.data(ChatListModel::QueuedCountRole).toInt());
    if (text.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), text, view);
    return true;
}
