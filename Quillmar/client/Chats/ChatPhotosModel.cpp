#include "Chats/ChatPhotosModel.h"

#include "Chats/ChatsState.h"
#include "Core/Async.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <optional>

namespace {
const QString tooMany = QStringLiteral("Attach up to four photos and four files, six items total.");
// A picked photo is read whole before it is prepared; a larger one is refused by the import anyway.
constexpr qint64 photoSourceLimit = 31457280;

// A picked image's bytes; none when it cannot be read here (a file kept only online, a folder, a pipe).
std::optional<QByteArray> readPicked(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto bytes = file.read(photoSourceLimit + 1);
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// Ends the client's import mark of one run, whatever became of the run.
struct ImportMark
{
    ImportMark(ChatsState &chats, QString thread) : chats(&chats), thread(std::move(thread))
    {
        chats.beginAttachmentImport(this->thread);
    }
    ~ImportMark()
    {
        if (chats)
            chats->finishAttachmentImport(thread);
    }
    ImportMark(const ImportMark &) = delete;
    ImportMark &operator=(const ImportMark &) = delete;

    QPointer<ChatsState> chats;
    QString thread;
};
} // namespace

ChatPhotosModel::ChatPhotosModel(ChatsState &chats, const QString &thread, QObject *parent)
    : QAbstractListModel(parent), m_chats(&chats), m_thread(thread)
{
    m_rows = draft();
    connect(&chats, &ChatsState::photoDraftsChanged, this, &ChatPhotosModel::followDraft);
    connect(&chats, &ChatsState::photoImportsChanged, this, &ChatPhotosModel::changed);
}

int ChatPhotosModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatPhotosModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &attachment = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case FileNameRole:
        return attachment.filename.value_or(QString());
    case IdRole:
        return attachment.id;
    case ListKeyRole:
        return attachment.listKey();
    case IsFileRole:
        return attachment.filename.has_value();
    default:
        return {};
    }
}

void ChatPhotosModel::followDraft()
{
    const auto now = draft();
    for (auto row = m_rows.size() - 1; row >= 0; --row) {
        if (!now.contains(m_rows.at(row))) {
            beginRemoveRows({}, int(row), int(row));
            m_rows.removeAt(row);
            endRemoveRows();
        }
    }
    // What is left keeps its order; the rest comes in at its place in the draft.
    for (qsizetype row = 0; row < now.size(); ++row) {
        if (row < m_rows.size() && m_rows.at(row) == now.at(row))
            continue;
        const auto found = m_rows.indexOf(now.at(row), row);
        if (found > row) {
            beginMoveRows({}, int(found), int(found), {}, int(row));
            m_rows.move(found, row);
            endMoveRows();
        } else {
            beginInsertRows({}, int(row), int(row));
            m_rows.insert(row, now.at(row));
            endInsertRows();
        }
    }
    Q_EMIT changed();
}

QList<ChatAttachment> ChatPhotosModel::draft() const
{
    return m_chats ? m_chats->photoDrafts().value(m_thread) : QList<ChatAttachment>();
}

int ChatPhotosModel::photoCount() const
{
    const auto list = draft();
    return int(std::count_if(list.cbegin(), list.cend(), [](const ChatAttachment &a) { return !a.filename; }));
}

int ChatPhotosModel::fileCount() const
{
    return int(draft().size()) - photoCount();
}

bool ChatPhotosModel::isImporting() const
{
    return m_loading || (m_chats && m_chats->photoImports().contains(m_thread));
}

bool ChatPhotosModel::photosEnabled() const
{
    return !isImporting() && photoCount() < maximumPhotos && draft().size() < maximumItems;
}

bool ChatPhotosModel::filesEnabled() const
{
    return !isImporting() && fileCount() < maximumFiles && draft().size() < maximumItems;
}

int ChatPhotosModel::photoPickLimit() const
{
    return std::max(1, std::min(maximumItems - int(draft().size()), maximumPhotos - photoCount()));
}

int ChatPhotosModel::fileLimit() const
{
    return std::max(0, std::min(maximumItems - int(draft().size()), maximumFiles - fileCount()));
}

void ChatPhotosModel::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT changed();
}

void ChatPhotosModel::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT changed();
}

void ChatPhotosModel::reportFailure(const QString &message)
{
    setError(message);
}

QCoro::Task<void> ChatPhotosModel::importFiles(QList<QUrl> files)
{
    if (files.isEmpty() || !m_chats)
        co_return;
    const auto limit = fileLimit();
    QPointer<ChatPhotosModel> self(this);
    setLoading(true);
    ImportMark mark(*m_chats, m_thread);
    setError(limit < files.size()
                 ? QStringLiteral("Only the first %1 selected files will be attached.").arg(limit)
                 : QString());
    files = files.mid(0, limit);
    for (const auto &file : std::as_const(files)) {
        try {
            const auto attachment = co_await ChatAttachment::importSelectedFileInBackground(file);
            if (!self)
                co_return;
            addAttachment(attachment);
        } catch (const std::exception &failure) {
            if (!self)
                co_return;
            setError(describeError(failure));
        }
    }
    setLoading(false);
}

QCoro::Task<void> ChatPhotosModel::importPhotos(QStringList paths)
{
    if (paths.isEmpty() || !m_chats)
        co_return;
    QPointer<ChatPhotosModel> self(this);
    setLoading(true);
    ImportMark mark(*m_chats, m_thread);
    setError(QString());
    for (const auto &path : std::as_const(paths)) {
        auto reading = QtConcurrent::run(readPicked, path);
        const auto bytes = co_await reading;
        if (!self)
            co_return;
        if (!bytes) {
            setError(QStringLiteral("Photo unavailable. Download it to this computer first."));
            continue;
        }
        try {
            const auto attachment = co_await ChatAttachment::importPhotoInBackground(*bytes);
            if (!self)
                co_return;
            addAttachment(attachment);
        } catch (const std::exception &failure) {
            if (!self)
                co_return;
            setError(describeError(failure));
        }
    }
    setLoading(false);
}

void ChatPhotosModel::addAttachment(const ChatAttachment &attachment)
{
    if (!m_chats)
        return;
    auto list = draft();
    if (list.contains(attachment))
        return;
    if (list.size() >= maximumItems) {
        setError(tooMany);
        return;
    }
    const auto sameKind = std::count_if(list.cbegin(), list.cend(), [&](const ChatAttachment &entry) {
        return entry.filename.has_value() == attachment.filename.has_value();
    });
    if (sameKind >= (attachment.filename ? maximumFiles : maximumPhotos)) {
        setError(tooMany);
        return;
    }
    qint64 total = ChatAttachment::storedSize(attachment.id, attachment.filename);
    for (const auto &entry : std::as_const(list))
        total += ChatAttachment::storedSize(entry.id, entry.filename);
    if (total > maximumTotal) {
        setError(QStringLiteral("Attachments must total 20 MB or less."));
        return;
    }
    list.append(attachment);
    auto drafts = m_chats->photoDrafts();
    drafts.insert(m_thread, list);
    m_chats->setPhotoDrafts(drafts);
}

void ChatPhotosModel::removeAttachment(const ChatAttachment &attachment)
{
    if (!m_chats)
        return;
    auto drafts = m_chats->photoDrafts();
    auto found = drafts.find(m_thread);
    if (found == drafts.end())
        return;
    found->removeAll(attachment);
    m_chats->setPhotoDrafts(drafts);
}
