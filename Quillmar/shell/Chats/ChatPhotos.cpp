#include "Chats/ChatPhotos.h"

#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Chats/ChatPhotoThumbnail.h"
#include "Chats/ChatPhotosModel.h"
#include "Core/Async.h"

#include <QCoro/QCoroTask>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int chipSide = 76;

QStringList askDesktop(QWidget *parent, ChatPhotos::Pick pick)
{
    if (pick == ChatPhotos::Pick::Photos)
        return QFileDialog::getOpenFileNames(
            parent, QStringLiteral("Choose Photos"), QString(),
            QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.tif *.tiff *.heic *.heif)"));
    return QFileDialog::getOpenFileNames(parent, QStringLiteral("Choose Files"));
}
} // namespace

ChatPhotos::Chooser &ChatPhotos::chooser()
{
    static Chooser ask = askDesktop;
    return ask;
}

ChatPhotos::ChatPhotos(ChatsState &chats, const QString &thread, QWidget *parent)
    : QWidget(parent), m_chats(chats), m_model(new ChatPhotosModel(chats, thread, this)),
      m_photos(new QPushButton(Icons::symbol(QStringLiteral("photo.on.rectangle")), QStringLiteral("Photos"), this)),
      m_files(new QPushButton(Icons::symbol(QStringLiteral("paperclip")), QStringLiteral("Files"), this)),
      m_progress(Theme::label(QStringLiteral("Preparing attachments…"), Theme::captionFont(), {}, this)),
      m_chipArea(new QWidget), m_chipRow(new QHBoxLayout(m_chipArea)), m_error(Theme::label(QString(), Theme::captionFont(), Theme::amberColor(), this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto *buttons = new QHBoxLayout;
    for (auto *button : {m_photos, m_files}) {
        button->setFont(Theme::captionFont());
        button->setFlat(true);
        buttons->addWidget(button);
    }
    buttons->addWidget(m_progress);
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto *scroll = new QScrollArea(this);
    scroll->setWidget(m_chipArea);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setObjectName(QStringLiteral("chips"));
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    m_chipRow->addStretch(1);
    column->addWidget(scroll);

    auto *limits = Theme::secondaryLabel(
        QStringLiteral("Up to six attachments · files up to 10 MB each · 20 MB total. Photos are resized."),
        Theme::caption2Font(), this);
    column->addWidget(limits);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_error);

    connect(m_photos, &QPushButton::clicked, this, &ChatPhotos::choosePhotos);
    connect(m_files, &QPushButton::clicked, this, &ChatPhotos::chooseFiles);
    connect(m_model, &ChatPhotosModel::changed, this, &ChatPhotos::refresh);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            m_chipRow->insertWidget(row, makeChip(row));
        refresh();
    });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = last; row >= first; --row)
            delete m_chipRow->takeAt(row)->widget();
        refresh();
    });
    connect(m_model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex &, int from, int, const QModelIndex &, int to) {
                auto *item = m_chipRow->takeAt(from);
                m_chipRow->insertItem(to > from ? to - 1 : to, item);
            });
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_chipRow->insertWidget(row, makeChip(row));
    refresh();
}

QList<QWidget *> ChatPhotos::chips() const
{
    QList<QWidget *> list;
    for (int row = 0; row < m_model->rowCount(); ++row)
        list.append(m_chipRow->itemAt(row)->widget());
    return list;
}

QWidget *ChatPhotos::makeChip(int row)
{
    const auto index = m_model->index(row);
    ChatAttachment attachment{index.data(ChatPhotosModel::IdRole).toString(), std::nullopt};
    if (index.data(ChatPhotosModel::IsFileRole).toBool())
        attachment.filename = index.data(ChatPhotosModel::FileNameRole).toString();

    auto *chip = new QWidget;
    chip->setObjectName(attachment.listKey());
    auto *layout = new QVBoxLayout(chip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(new ChatPhotoThumbnail(m_chats, attachment, QSize(chipSide, chipSide), chip), 0,
                      Qt::AlignHCenter);
    if (attachment.filename) {
        auto *name = Theme::label(QFontMetrics(Theme::caption2Font())
                                      .elidedText(*attachment.filename, Qt::ElideMiddle, chipSide),
                                  Theme::caption2Font(), {}, chip);
        name->setFixedWidth(chipSide);
        name->setToolTip(*attachment.filename);
        layout->addWidget(name, 0, Qt::AlignHCenter);
    }
    auto *remove = new QPushButton(QStringLiteral("Remove"), chip);
    remove->setFont(Theme::caption2Font());
    remove->setFlat(true);
    layout->addWidget(remove, 0, Qt::AlignHCenter);
    connect(remove, &QPushButton::clicked, this, [this, attachment] { m_model->removeAttachment(attachment); });
    return chip;
}

void ChatPhotos::refresh()
{
    m_photos->setEnabled(m_model->photosEnabled());
    m_files->setEnabled(m_model->filesEnabled());
    m_progress->setVisible(m_model->isImporting());
    findChild<QScrollArea *>(QStringLiteral("chips"))->setVisible(m_model->rowCount() > 0);
    m_error->setText(m_model->error());
    m_error->setVisible(!m_model->error().isEmpty());
}

void ChatPhotos::choosePhotos()
{
    if (!m_model->photosEnabled())
        return;
    // Images only; a selection beyond what the draft takes is cut in order.
    static const QStringList imageSuffixes = QStringLiteral("png jpg jpeg gif webp bmp tif tiff heic heif").split(u' ');
    QStringList images;
    for (const auto &path : chooser()(this, Pick::Photos)) {
        if (imageSuffixes.contains(QFileInfo(path).suffix().toLower()))
            images.append(path);
    }
    detach(m_model->importPhotos(images.mid(0, m_model->photoPickLimit())));
}

void ChatPhotos::chooseFiles()
{
    if (!m_model->filesEnabled())
        return;
    QList<QUrl> urls;
    for (const auto &path : chooser()(this, Pick::Files))
        urls.append(QUrl::fromLocalFile(path));
    detach(m_model->importFiles(urls));
}
