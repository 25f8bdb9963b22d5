#include "Approvals/RequestCardModel.h"

#include "Approvals/ApprovalsState.h"
#include "Approvals/MCPElicitationModel.h"
#include "BridgeClient/BridgeClient.h"
#include "Chats/Chat.h"
#include "Chats/ChatsState.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Notifications/NotificationRequests.h"
#include "Notifications/ReplyDrafts.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

const QString RequestCardModel::navigationCapability = QStringLiteral("codexChatNavigation");
const QString RequestCardModel::navigationPrefix = QStringLiteral("The navigation request was not completed. ");
const QString RequestCardModel::replyPrefix = QStringLiteral("Your response was not sent. ");

namespace {
// What the user typed into a card, by request identity, while the program runs: a card made again for
// the same request (its window closed and opened, its machine back) starts from it. Kept until the
// request is answered from here; the oldest go first beyond a bound, as requests can vanish unanswered.
struct CardDraft
{
    QStringList answers;
    MCPFormEntries form;
};

class CardDrafts
{
public:
    static CardDrafts &shared()
    {
        static CardDrafts drafts;
        return drafts;
    }

    CardDraft take(const QString &identity) const { return m_drafts.value(identity); }
    void keep(const QString &identity, const CardDraft &draft)
    {
        if (!m_drafts.contains(identity))
            m_order.append(identity);
        m_drafts.insert(identity, draft);
        while (m_order.size() > limit)
            m_drafts.remove(m_order.takeFirst());
    }
    void forget(const QString &identity)
    {
        m_drafts.remove(identity);
        m_order.removeOne(identity);
    }

private:
    static constexpr qsizetype limit = 200;
    QHash<QString, CardDraft> m_drafts;
    QStringList m_order;
};

QuillmarError navigationFailure(const QString &message)
{
    return QuillmarError(QStringLiteral("Quillmar"), 1, message);
}
} // namespace

RequestCardModel::RequestCardModel(BridgeFleet *fleet, HostedRequest hosted, NotificationRequests *requests,
                                   QObject *parent)
    : QObject(parent), m_fleet(fleet), m_hosted(std::move(hosted)), m_requests(requests)
{
    const auto draft = CardDrafts::shared().take(identity());
    m_answers = draft.answers;
    if (answerArea() == AnswerArea::Elicitation) {
        m_elicitation = new MCPElicitationModel(remote(), request(), this);
        m_elicitation->setEntries(draft.form);
        connect(m_elicitation, &MCPElicitationModel::entriesChanged, this, &RequestCardModel::keepDraft);
    }
}

RequestCardModel::~RequestCardModel() = default;

BridgeClient *RequestCardModel::remote() const
{
    return m_fleet ? m_fleet->client(m_hosted.profileID) : nullptr;
}

void RequestCardModel::setRequest(const ServerRequest &request)
{
    if (request == m_hosted.request)
        return;
    Q_ASSERT(HostedRequest::identity(request, m_hosted.profileID) == identity());
    m_hosted.request = request;
    Q_EMIT requestChanged();
}

RequestCardModel::AnswerArea RequestCardModel::answerArea() const
{
    return answerArea(request());
}

RequestCardModel::AnswerArea RequestCardModel::answerArea(const ServerRequest &request)
{
    switch (requestKind(request)) {
    case RequestKind::ChatNavigation:
        return AnswerArea::ChatNavigation;
    case RequestKind::Elicitation:
        return AnswerArea::Elicitation;
    case RequestKind::DesktopClose: {
        const auto phase = jsonString(request.params(), u"phase").value_or(QString());
        if (phase == u"close")
            return AnswerArea::CloseApplication;
        if (phase == u"dialog")
            return AnswerArea::PressPopupButton;
        return AnswerArea::KeepQueued;
    }
    case RequestKind::Questions:
        return AnswerArea::Questions;
    case RequestKind::CommandApproval:
    case RequestKind::FileChangeApproval:
        return AnswerArea::Approval;
    case RequestKind::Unsupported:
        break;
    }
    return AnswerArea::Unsupported;
}

bool RequestCardModel::showsPurpose() const
{
    return summary().purpose.has_value() && requestKind(request()) != RequestKind::DesktopClose;
}

bool RequestCardModel::showsApplicationRule() const
{
    const auto rule = jsonObject(request().object(), u"applicationApproval").value_or(QJsonObject());
    return jsonString(rule, u"id") == QStringLiteral("jump-desktop");
}

bool RequestCardModel::detailsOpenAtFirst() const
{
    return answerArea() == AnswerArea::Approval;
}

QString RequestCardModel::requestTypeText() const
{
    return QStringLiteral("Request type: ") + request().method();
}

QString RequestCardModel::paramsText() const
{
    // QJsonObject keeps its keys sorted, so the indented text lists them in order.
    return QString::fromUtf8(QJsonDocument(request().params()).toJson(QJsonDocument::Indented)).trimmed();
}

QList<RequestCardModel::Question> RequestCardModel::questions() const
{
    QList<Question> questions;
    for (const auto &object : jsonObjects(request().params(), u"questions")) {
        Question question{
            jsonString(object, u"id").value_or(QString()), jsonString(object, u"question").value_or(QString()), {}};
        for (const auto &option : jsonObjects(object, u"options"))
            question.options.append({jsonString(option, u"label").value_or(QString()),
                                     jsonString(option, u"description").value_or(QString())});
        questions.append(question);
    }
    return questions;
}

QString RequestCardModel::answer(int question) const
{
    return m_answers.value(question);
}

void RequestCardModel::setAnswer(int question, const QString &text)
{
    if (question < 0 || question >= questions().size() || answer(question) == text)
        return;
    while (m_answers.size() <= question)
        m_answers.append(QString());
    m_answers[question] = text;
    keepDraft();
    Q_EMIT answersChanged();
}

bool RequestCardModel::canSendAnswers() const
{
    const auto count = questions().size();
    for (int i = 0; i < count; ++i) {
        if (answer(i).trimmed().isEmpty())
            return false;
    }
    return true;
}

void RequestCardModel::sendAnswers()
{
    if (!canSendAnswers())
        return;
    AnswerInput input;
    const auto all = questions();
    for (int i = 0; i < all.size(); ++i)
        input.answers.append({all.at(i).key, answer(i)});
    if (const auto result = answerResult(request(), AnswerChoice::Answer, input))
        send(*result);
}

QJsonObject RequestCardModel::dialog() const
{
    return jsonObject(request().params(), u"dialog").value_or(QJsonObject());
}

QStringList RequestCardModel::dialogButtons() const
{
    return jsonStrings(dialog(), u"buttons");
}

bool RequestCardModel::dialogRequiresComputer() const
{
    return jsonBool(dialog(), u"requiresMac") == true;
}

void RequestCardModel::pressDialogButton(int index)
{
    AnswerInput input;
    input.buttonIndex = index;
    if (const auto result = answerResult(request(), AnswerChoice::PressButton, input))
        send(*result);
}

void RequestCardModel::respond(AnswerChoice choice)
{
    const auto result = answerResult(request(), choice);
    Q_ASSERT_X(result, "RequestCardModel::respond", "a choice the request does not offer");
    if (result)
        send(*result);
}

void RequestCardModel::declineUnsupported()
{
    respond(AnswerChoice::Decline);
}

void RequestCardModel::send(QJsonObject result)
{
    if (m_responding)
        return;
    setResponding(true);
    setReplyError({});
    // Not tied to the card: an answer on its way finishes even when the window closes.
    detach([](QPointer<RequestCardModel> self, QPointer<BridgeClient> remote, ServerRequest request, QString identity,
              QJsonObject result) -> QCoro::Task<void> {
        QString failure;
        try {
            co_await requireAlive(remote)->approvals().replyToRequest(request, result);
            CardDrafts::shared().forget(identity);
        } catch (const std::exception &error) {
            failure = replyPrefix + describeError(error);
        }
        if (!self)
            co_return;
        self->setReplyError(failure);
        self->setResponding(false);
    }(this, remote(), request(), identity(), std::move(result)));
}

void RequestCardModel::openRequestedChat()
{
    const auto target = navigationTarget();
    if (!target || m_responding)
        return;
    setResponding(true);
    setReplyError({});
    detach(runNavigation(*target));
}

namespace {
void requireNavigation(const QJsonObject &health)
{
    if (!jsonStrings(health, u"requestHandlers").contains(RequestCardModel::navigationCapability))
        throw navigationFailure(QStringLiteral("The hosting bridge needs the navigation update. Let active work "
                                               "finish, then restart the updated bridge before trying again."));
}

// The chat to open: the listed one, else a record made from the bridge's thread, which must be the
// target itself (letter case counts) and have a working folder.
Chat requestedChat(const QJsonObject &read, const QString &target, const BridgeClient &remote)
{
    const auto thread = jsonObject(read, u"thread").value_or(QJsonObject());
    const auto cwd = jsonString(thread, u"cwd").value_or(QString());
    if (jsonString(thread, u"id") != target || cwd.isEmpty())
        throw navigationFailure(QStringLiteral("The requested chat could not be found on this computer."));
    for (const auto &listed : remote.chats().chats()) {
        if (listed.id == target)
            return listed;
    }
    const auto name = jsonString(thread, u"name").value_or(QString());
    const auto status = jsonObject(thread, u"status").value_or(QJsonObject());
    return Chat{target, name.isEmpty() ? jsonString(thread, u"preview").value_or(QString()).left(100) : name,
                cwd,    jsonString(status, u"type").value_or(QString()),
                0,      remote.bridgeID()};
}

void listChat(BridgeClient &remote, const Chat &chat)
{
    auto &chats = remote.chats();
    const auto &listed = chats.chats();
    if (std::any_of(listed.cbegin(), listed.cend(), [&chat](const Chat &each) { return each.id == chat.id; }))
        return;
    auto extended = listed;
    extended.append(chat);
    chats.setChats(extended);
}
} // namespace

QCoro::Task<void> RequestCardModel::runNavigation(QString target)
{
    QPointer<RequestCardModel> self(this);
    QPointer<BridgeClient> remote(this->remote());
    QPointer<BridgeFleet> fleet(m_fleet);
    QPointer<NotificationRequests> requests(m_requests);
    const auto request = this->request();
    const auto identity = this->identity();
    const auto requestedID = m_hosted.profileID + QLatin1Char(':') + target;
    const auto opened = answerResult(request, AnswerChoice::OpenedChat).value_or(QJsonObject());
    QJsonObject readParams;
    readParams.insert(QStringLiteral("threadId"), target);
    readParams.insert(QStringLiteral("includeTurns"), false);
    const auto health = QStringLiteral("/health");
    const auto readMethod = QStringLiteral("thread/read");
    QString failure;
    try {
        requireNavigation(co_await requireAlive(remote)->request(health));
        const auto read = co_await requireAlive(remote)->rpc(readMethod, readParams);
        const auto chat = requestedChat(read, target, *requireAlive(remote));
        co_await requireAlive(remote)->chats().openChat(chat);
        listChat(*requireAlive(remote), chat);
        co_await requireAlive(remote)->approvals().replyToRequest(request, opened);
        CardDrafts::shared().forget(identity);
        if (fleet) {
            fleet->setRequestedChat(requestedID);
            fleet->setRequestedSection(0);
        }
        if (requests)
            requests->setReviewRequested(false);
    } catch (const std::exception &error) {
        failure = navigationPrefix + describeError(error);
    }
    if (!self)
        co_return;
    self->setReplyError(failure);
    self->setResponding(false);
}

QCoro::Task<void> RequestCardModel::prepare()
{
    QPointer<BridgeClient> remote(this->remote());
    if (!remote)
        co_return;
    const auto all = questions();
    if (all.size() == 1) {
        if (const auto draft = notificationReplyDraft(remote->profileID(), request()))
            setAnswer(0, *draft);
    }
    // Forms report their own shape; the kinds answered here need no report.
    if (answerArea() == AnswerArea::Unsupported)
        co_await remote->approvals().reportUnsupportedRequest(request());
}

void RequestCardModel::keepDraft()
{
    CardDrafts::shared().keep(identity(), {m_answers, m_elicitation ? m_elicitation->entries() : MCPFormEntries()});
}

void RequestCardModel::setResponding(bool responding)
{
    assignProperty(this, m_responding, responding, &RequestCardModel::respondingChanged);
}

void RequestCardModel::setReplyError(const QString &error)
{
    assignProperty(this, m_replyError, error, &RequestCardModel::replyErrorChanged);
}
