#include "Approvals/ApprovalReviewModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatsState.h"
#include "Core/Observable.h"

#include <algorithm>

ApprovalReviewModel::ApprovalReviewModel(BridgeFleet &fleet, QObject *parent)
    : QAbstractListModel(parent), m_fleet(fleet)
{
    m_rows = sortedRequests(m_fleet.pendingRequests());
    m_questionCount = m_fleet.pendingQuestionCount();
    connect(&m_fleet, &BridgeFleet::pendingRequestsChanged, this, &ApprovalReviewModel::refresh);
    connect(&m_fleet, &BridgeFleet::chatsChanged, this, &ApprovalReviewModel::refreshChatTitles);
}

bool ApprovalReviewModel::questionsFirst(const HostedRequest &a, const HostedRequest &b)
{
    return isQuestionRequest(a.request) && !isQuestionRequest(b.request);
}

QList<HostedRequest> ApprovalReviewModel::sortedRequests(QList<HostedRequest> requests)
{
    std::stable_sort(requests.begin(), requests.end(), questionsFirst);
    return requests;
}

int ApprovalReviewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ApprovalReviewModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &hosted = m_rows.at(index.row());
    switch (role) {
    case IdentityRole:
        return hosted.identity();
    case ProfileRole:
        return hosted.profileID;
    case RequestRole:
        return hosted.request.object();
    case ChatTitleRole:
    case Qt::DisplayRole:
        return chatTitle(hosted);
    default:
        return {};
    }
}

QHash<int, QByteArray> ApprovalReviewModel::roleNames() const
{
    return {
        {IdentityRole, "identity"}, {ProfileRole, "profile"}, {RequestRole, "request"}, {ChatTitleRole, "chatTitle"}};
}

QString ApprovalReviewModel::chatTitle(const HostedRequest &hosted) const
{
    const auto thread = hosted.request.thread();
    if (thread.isEmpty())
        return {};
    for (const auto &chat : m_fleet.client(hosted.profileID)->chats().chats()) {
        if (chat.id == thread)
            return chat.title;
    }
    return {};
}

QString ApprovalReviewModel::windowTitle() const
{
    return m_questionCount >= 1 ? QStringLiteral("Answer Codex") : QStringLiteral("Permission needed");
}

QString ApprovalReviewModel::header() const
{
    return m_questionCount >= 1 ? QStringLiteral("Codex needs your answer")
                                : QStringLiteral("Codex is waiting for you");
}

QString ApprovalReviewModel::headerSymbol() const
{
    return m_questionCount >= 1 ? QStringLiteral("questionmark.bubble.fill")
                                : QStringLiteral("exclamationmark.shield.fill");
}

QString ApprovalReviewModel::lead() const
{
    return m_questionCount >= 1 ? QStringLiteral("Answer the questions below so Codex can continue. Questions are "
                                                 "never answered automatically.")
                                : QStringLiteral("Review each request before allowing work to continue.");
}

void ApprovalReviewModel::refresh()
{
    const auto wanted = sortedRequests(m_fleet.pendingRequests());
    QStringList wantedIdentities;
    for (const auto &hosted : wanted)
        wantedIdentities.append(hosted.identity());
    const bool hadRows = !m_rows.isEmpty();
    bool identitiesChanged = false;

    // Rows that left, from the bottom up so that the positions above stay valid.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (wantedIdentities.contains(m_rows.at(row).identity()))
            continue;
        beginRemoveRows({}, row, row);
        m_rows.removeAt(row);
        endRemoveRows();
        identitiesChanged = true;
    }
    // The survivors keep their relative order (fleet order, questions first), so the newcomers slot in.
    // Only a bridge that lists one identity twice could break that: then the rows start over.
    QStringList survivors;
    for (const auto &hosted : std::as_const(m_rows))
        survivors.append(hosted.identity());
    QStringList expected = wantedIdentities;
    expected.removeIf([&survivors](const QString &identity) { return !survivors.contains(identity); });
    if (survivors != expected || QStringList(wantedIdentities).removeDuplicates() > 0) {
        beginResetModel();
        m_rows = wanted;
        endResetModel();
        identitiesChanged = true;
    }
    for (int row = 0; row < wanted.size(); ++row) {
        const auto &hosted = wanted.at(row);
        if (row < m_rows.size() && m_rows.at(row).identity() == wantedIdentities.at(row)) {
            if (!(m_rows.at(row) == hosted)) {
                m_rows[row] = hosted;
                Q_EMIT dataChanged(index(row), index(row));
            }
            continue;
        }
        beginInsertRows({}, row, row);
        m_rows.insert(row, hosted);
        endInsertRows();
        identitiesChanged = true;
    }
    Q_ASSERT(m_rows == wanted);

    assignProperty(this, m_questionCount,
                   int(std::count_if(m_rows.cbegin(), m_rows.cend(),
                                     [](const HostedRequest &hosted) { return isQuestionRequest(hosted.request); })),
                   &ApprovalReviewModel::questionCountChanged);
    if (identitiesChanged && hadRows && m_rows.isEmpty())
        Q_EMIT allAnswered();
}

void ApprovalReviewModel::refreshChatTitles()
{
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {ChatTitleRole, Qt::DisplayRole});
}
