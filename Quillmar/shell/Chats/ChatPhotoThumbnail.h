#pragma once

#include "Chats/ChatAttachment.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

class ChatsState;

// One attachment's picture: a file's document mark, or a photo from its stored copy, else fetched
// through the client; the photo mark while there is none.
class ChatPhotoThumbnail : public QWidget
{
    Q_OBJECT

public:
    ChatPhotoThumbnail(ChatsState &chats, const ChatAttachment &photo, const QSize &size, QWidget *parent = nullptr);

    const ChatAttachment &photo() const { return m_photo; }
    // The photo's bytes once loaded.
    const std::optional<QByteArray> &data() const { return m_data; }
    QSize sizeHint() const override { return m_size; }

    // A photo's picture: its stored copy, else the client's download of it; a null image when neither
    // has it. Called back on the main thread while `context` lives.
    static void loadImage(ChatsState &chats, const QString &id, QObject *context, std::function<void(QByteArray)> done);

Q_SIGNALS:
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<ChatsState> m_chats;
    ChatAttachment m_photo;
    QSize m_size;
    std::optional<QByteArray> m_data;
    QImage m_image;
};
