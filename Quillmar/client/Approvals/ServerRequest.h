#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// A request of the agent that waits for the user's answer, one element of the bridge's "pending" list.
// It is kept as it came and read key by key: a missing key or a value of another type reads as empty,
// so that no request is refused for its shape.
class ServerRequest
{
public:
    ServerRequest() = default;
    // Implicit: any object of the list is a request.
    ServerRequest(QJsonObject object) : m_object(std::move(object)) {}

    const QJsonObject &object() const { return m_object; }
    // "id" as the bridge sent it (a number or a text); the empty text when it sent none.
    QJsonValue id() const;
    bool hasID() const { return m_object.contains(u"id"); }
    // "id" written as text: a text unchanged, a whole number in decimal digits, "" for anything else.
    QString idText() const;
    // "approvalToken" as the bridge sent it; the empty text when it sent none.
    QJsonValue approvalToken() const;
    QString method() const;
    QJsonObject params() const;
    // "threadId" of the parameters.
    QString thread() const;

    // Whether an answer to `answered` also settles this entry: the same "id", of the same JSON type and
    // value. An answered request without "id" settles only an entry identical to it.
    bool settledBy(const ServerRequest &answered) const;

    bool operator==(const ServerRequest &) const = default;

private:
    QJsonObject m_object;
};

// What each kind of request is answered with.
enum class RequestKind
{
    CommandApproval,
    FileChangeApproval,
    Questions,
    Elicitation,
    DesktopClose,
    ChatNavigation,
    // Permission requests, other methods and misshapen calls: they can only be declined.
    Unsupported,
};

RequestKind requestKind(const ServerRequest &request);
// A question request: "item/tool/requestUserInput" or "mcpServer/elicitation/request".
bool isQuestionRequest(const ServerRequest &request);
// The chat an "item/tool/call" asks to open: "codex_app", "navigate_to_codex_page" and "arguments"
// holding only "threadId", a UUID text. Any other shape has no target and is unsupported.
std::optional<QString> chatNavigationTarget(const ServerRequest &request);

// The user's choice on a request.
enum class AnswerChoice
{
    Accept,      // approve once; accept a tool's form or link
    Decline,     // do not allow; stay in this chat; decline a form; decline an unsupported request
    Cancel,      // cancel a tool's form
    Answer,      // send the answers to questions
    Close,       // close the idle desktop application
    KeepOpen,    // keep it open, leave its popup alone
    PressButton, // press a button of its popup
    OpenedChat,  // the asked-for chat was opened here
};

// What some choices carry besides themselves.
struct AnswerInput
{
    // Question id and answer text, one per answered question.
    QList<QPair<QString, QString>> answers;
    // Zero-based position among the popup's buttons.
    qsizetype buttonIndex = -1;
    // A tool form's values; anything but an object is sent as null (the link form).
    QJsonValue content;
};

// The "result" the bridge takes for this choice on this request; none when the request offers no such
// choice (a button the popup lacks, "close" outside its phase, an answer without answers). Cards,
// forms and notification actions all build their answers here.
std::optional<QJsonObject> answerResult(const ServerRequest &request, AnswerChoice choice,
                                        const AnswerInput &input = {});
// The body of POST "/reply": the request's "id" and "approvalToken" as they came, and the result.
QJsonObject replyBody(const ServerRequest &request, const QJsonObject &result);
