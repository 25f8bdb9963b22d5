#include "Chats/ChatPhotoThumbnail.h"

#include "Chats/ChatsState.h"
#include "Core/Async.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QCoro/QCoroTask>
#include <QPainter>

ChatPhotoThumbnail::ChatPhotoThumbnail(ChatsState &chats, const ChatAttachment &photo, const QSize &size,
                                       QWidget *parent)
    : QWidget(parent), m_chats(&chats), m_photo(photo), m_size(size)
{
    setFixedSize(size);
    setAccessibleName(photo.filename ? *photo.filename : QStringLiteral("Photo"));
    if (photo.filename)
        return;
    loadImage(chats, photo.id, this, [this](const QByteArray &bytes) {
        if (bytes.isEmpty())
            return;
        m_data = bytes;
        m_image = QImage::fromData(bytes);
        update();
        Q_EMIT loaded();
    });
}

void ChatPhotoThumbnail::loadImage(ChatsState &chats, const QString &id, QObject *context,
                                   std::function<void(QByteArray)> done)
{
    if (const auto stored = ChatAttachment::storedData(id, std::nullopt)) {
        done(*stored);
        return;
    }
    detach([](QPointer<ChatsState> chats, QString photo, QPointer<QObject> owner,
              std::function<void(QByteArray)> finish) -> QCoro::Task<void> {
        QByteArray bytes;
        try {
            bytes = co_await requireAlive(chats)->loadPhoto(photo);
        } catch (const std::exception &) {
            // Shown as the photo mark.
        }
        if (owner)
            finish(bytes);
    }(&chats, id, context, std::move(done)));
}

void ChatPhotoThumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect area = rect();
    if (m_photo.filename) {
        const int side = std::min(area.width(), area.height()) / 2;
        Icons::symbol(QStringLiteral("doc.fill"), Theme::blueColor())
            .paint(&painter, QRect(area.center() - QPoint(side / 2, side / 2), QSize(side, side)));
        return;
    }
    if (m_data) {
        if (!m_image.isNull()) {
            const auto scaled = m_image.size().scaled(area.size(), Qt::KeepAspectRatio);
            QRect target(QPoint(), scaled);
            target.moveCenter(area.center());
            painter.drawImage(target, m_image);
        }
        return;
    }
    const int side = std::min(area.width(), area.height()) / 3;
    Icons::symbol(QStringLiteral("photo"), Theme::secondaryTextColor())
        .paint(&painter, QRect(area.center() - QPoint(side / 2, side / 2), QSize(side, side)));
}
