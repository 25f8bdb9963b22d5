#include "Chats/ChatTaskIndicator.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatsState.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Queue/QueueState.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {
constexpr int spacing = 6;
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 3;

QFont countFont()
{
    auto font = Theme::captionFont();
    font.setBold(true);
    // Digits of equal width, so that a count that changes does not make the badge jitter.
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

int markSize()
{
    return QFontMetrics(Theme::captionFont()).height();
}

QSize capsuleSize(int count)
{
    const QFontMetrics metrics(countFont());
    const int icon = metrics.height();
    return {horizontalPadding * 2 + icon + 4 + metrics.horizontalAdvance(QString::number(count)),
            verticalPadding * 2 + metrics.height()};
}

// The rectangles of the mark and of the capsule inside a badge drawn in `rect`; empty for a part
// not shown.
std::pair<QRect, QRect> parts(const QRect &rect, ChatTaskState::Mark mark, int count)
{
    QRect markRect;
    QRect capsuleRect;
    int x = rect.left();
    if (mark != ChatTaskState::Mark::None) {
        markRect = QRect(x, rect.center().y() - markSize() / 2, markSize(), markSize());
        x = markRect.right() + 1 + spacing;
    }
    if (count > 0) {
        const auto size = capsuleSize(count);
        capsuleRect = QRect(QPoint(x, rect.center().y() - size.height() / 2), size);
    }
    return {markRect, capsuleRect};
}
} // namespace

ChatTaskIndicator::ChatTaskIndicator(BridgeClient &client, const QString &thread, QWidget *parent)
    : QWidget(parent), m_state(new ChatTaskState(client.chats(), client.queue(), this)), m_thread(thread)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_state, &ChatTaskState::threadsChanged, this, [this](const QSet<QString> &threads) {
        if (threads.contains(m_thread))
            refresh();
    });
    refresh();
}

ChatTaskState::Mark ChatTaskIndicator::mark() const
{
    return m_state->mark(m_thread);
}

int ChatTaskIndicator::queuedCount() const
{
    return m_state->queuedCount(m_thread);
}

QSize ChatTaskIndicator::sizeHint() const
{
    return badgeSize(mark(), queuedCount());
}

QSize ChatTaskIndicator::badgeSize(ChatTaskState::Mark mark, int count)
{
    int width = 0;
    int height = 0;
    if (mark != ChatTaskState::Mark::None) {
        width = markSize();
        height = markSize();
    }
    if (count > 0) {
        const auto capsule = capsuleSize(count);
        width += (width > 0 ? spacing : 0) + capsule.width();
        height = std::max(height, capsule.height());
    }
    return {width, height};
}

void ChatTaskIndicator::paintBadge(QPainter &painter, const QRect &rect, ChatTaskState::Mark mark, int count)
{
    const auto [markRect, capsuleRect] = parts(rect, mark, count);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (mark == ChatTaskState::Mark::Working)
        Icons::bundled(QStringLiteral("bolt.fill"), Theme::amberColor()).paint(&painter, markRect);
    else if (mark == ChatTaskState::Mark::Completed)
        Icons::bundled(QStringLiteral("checkmark.circle.fill"), Theme::successColor()).paint(&painter, markRect);
    if (count > 0) {
        auto background = Theme::amberColor();
        background.setAlphaF(0.14);
        QPainterPath capsule;
        capsule.addRoundedRect(capsuleRect, capsuleRect.height() / 2.0, capsuleRect.height() / 2.0);
        painter.fillPath(capsule, background);
        const QFontMetrics metrics(countFont());
        const QRect icon(capsuleRect.left() + horizontalPadding, capsuleRect.top() + verticalPadding, metrics.height(),
                         metrics.height());
        Icons::bundled(QStringLiteral("tray.full.fill"), Theme::amberColor()).paint(&painter, icon);
        painter.setFont(countFont());
        painter.setPen(Theme::amberColor());
        painter.drawText(QRect(icon.right() + 1 + 4, icon.top(), capsuleRect.right() - icon.right(), icon.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::number(count));
    }
    painter.restore();
}

QString ChatTaskIndicator::toolTipAt(const QRect &rect, const QPoint &point, ChatTaskState::Mark mark, int count)
{
    const auto [markRect, capsuleRect] = parts(rect, mark, count);
    if (markRect.contains(point))
        return ChatTaskState::markToolTip(mark);
    if (capsuleRect.contains(point))
        return ChatTaskState::queuedToolTip(count);
    return {};
}

bool ChatTaskIndicator::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto text = toolTipAt(rect(), help->pos(), mark(), queuedCount());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

void ChatTaskIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBadge(painter, rect(), mark(), queuedCount());
}

void ChatTaskIndicator::refresh()
{
    const auto shownMark = mark();
    const int count = queuedCount();
    QStringList names;
    if (shownMark != ChatTaskState::Mark::None)
        names.append(ChatTaskState::markLabel(shownMark));
    if (count > 0)
        names.append(ChatTaskState::queuedLabel(count));
    setAccessibleName(names.join(QStringLiteral(", ")));
    // With nothing to show the badge's size is empty: it takes no room.
    updateGeometry();
    update();
}
