#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class ChatPhotosModel;
class ChatsState;
class QHBoxLayout;
class QLabel;
class QPushButton;

// The attachment strip of one chat above the composer: "Photos" and "Files", the chosen attachments as
// chips with "Remove", the limits and the last failure.
class ChatPhotos : public QWidget
{
    Q_OBJECT

public:
    enum class Pick
    {
        Photos,
        Files,
    };
    // Asks the user for files: the desktop's file dialog (its portal where there is one), images only
    // for photos. Returns the chosen paths in order; empty when the user cancelled. Tests replace it.
    using Chooser = std::function<QStringList(QWidget *parent, Pick pick)>;
    static Chooser &chooser();

    ChatPhotos(ChatsState &chats, const QString &thread, QWidget *parent = nullptr);

    ChatPhotosModel &model() const { return *m_model; }
    QPushButton *photosButton() const { return m_photos; }
    QPushButton *filesButton() const { return m_files; }
    QLabel *errorLine() const { return m_error; }
    // The chips, one per attachment, in draft order.
    QList<QWidget *> chips() const;

    void choosePhotos();
    void chooseFiles();

private:
    void refresh();
    QWidget *makeChip(int row);

    ChatsState &m_chats;
    ChatPhotosModel *m_model;
    QPushButton *m_photos;
    QPushButton *m_files;
    QLabel *m_progress;
    QWidget *m_chipArea;
    QHBoxLayout *m_chipRow;
    QLabel *m_error;
};
