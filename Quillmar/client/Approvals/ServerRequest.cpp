#include "Approvals/ServerRequest.h"

#include "Core/Json.h"
#include "Core/TextChecks.h"

#include <QJsonArray>

QJsonValue ServerRequest::id() const
{
    return hasID() ? m_object.value(u"id") : QJsonValue(QString());
}

QString ServerRequest::idText() const
{
    const auto value = m_object.value(u"id");
    if (value.isString())
        return value.toString();
    if (const auto number = jsonInteger(value))
        return QString::number(*number);
    return {};
}

QJsonValue ServerRequest::approvalToken() const
{
    return m_object.contains(u"approvalToken") ? m_object.value(u"approvalToken") : QJsonValue(QString());
}

QString ServerRequest::method() const
{
    return jsonString(m_object, u"method").value_or(QString());
}

QJsonObject ServerRequest::params() const
{
    return jsonObject(m_object, u"params").value_or(QJsonObject());
}

QString ServerRequest::thread() const
{
    return jsonString(params(), u"threadId").value_or(QString());
}

bool ServerRequest::settledBy(const ServerRequest &answered) const
{
    // The same JSON value, not the same text: 5 and "5" are two requests of the bridge.
    if (answered.hasID())
        return hasID() && m_object.value(u"id") == answered.m_object.value(u"id");
    return m_object == answered.m_object;
}

RequestKind requestKind(const ServerRequest &request)
{
    const auto method = request.method();
    if (method == u"item/commandExecution/requestApproval")
        return RequestKind::CommandApproval;
    if (method == u"item/fileChange/requestApproval")
        return RequestKind::FileChangeApproval;
    if (method == u"item/tool/requestUserInput")
        return RequestKind::Questions;
    if (method == u"mcpServer/elicitation/request")
        return RequestKind::Elicitation;
    if (method == u"bridge/desktopClose/requestApproval")
        return RequestKind::DesktopClose;
    if (chatNavigationTarget(request))
        return RequestKind::ChatNavigation;
    return RequestKind::Unsupported;
}

bool isQuestionRequest(const ServerRequest &request)
{
    const auto kind = requestKind(request);
    return kind == RequestKind::Questions || kind == RequestKind::Elicitation;
}

std::optional<QString> chatNavigationTarget(const ServerRequest &request)
{
    if (request.method() != u"item/tool/call")
        return std::nullopt;
    const auto params = request.params();
    if (jsonString(params, u"namespace").value_or(QString()) != u"codex_app" ||
        jsonString(params, u"tool").value_or(QString()) != u"navigate_to_codex_page")
        return std::nullopt;
    const auto arguments = jsonObject(params, u"arguments");
    if (!arguments || arguments->size() != 1)
        return std::nullopt;
    const auto thread = jsonString(*arguments, u"threadId");
    if (!thread || !isPlainUUID(*thread))
        return std::nullopt;
    return thread;
}

namespace {
QJsonObject decision(const QString &value)
{
    return {{QStringLiteral("decision"), value}};
}

QJsonObject action(const QString &value)
{
    return {{QStringLiteral("action"), value}};
}

QJsonObject formAction(const QString &value, const QJsonValue &content)
{
    return {{QStringLiteral("action"), value},
            {QStringLiteral("content"), content.isObject() ? content : QJsonValue()}};
}

std::optional<QJsonObject> answers(const ServerRequest &request, const AnswerInput &input)
{
    // A request that asks nothing is answered with no answers; one that asks needs at least one.
    if (input.answers.isEmpty() && !jsonObjects(request.params(), u"questions").isEmpty())
        return std::nullopt;
    QJsonObject byQuestion;
    for (const auto &[question, text] : input.answers)
        byQuestion.insert(question, QJsonObject{{QStringLiteral("answers"), QJsonArray{text}}});
    return QJsonObject{{QStringLiteral("answers"), byQuestion}};
}

std::optional<QJsonObject> desktopClose(const ServerRequest &request, AnswerChoice choice, const AnswerInput &input)
{
    const auto params = request.params();
    const auto phase = jsonString(params, u"phase").value_or(QString());
    switch (choice) {
    case AnswerChoice::KeepOpen:
        return decision(QStringLiteral("keep-open"));
    case AnswerChoice::Close:
        if (phase == u"close")
            return decision(QStringLiteral("close"));
        return std::nullopt;
    case AnswerChoice::PressButton: {
        if (phase != u"dialog")
            return std::nullopt;
        const auto dialog = jsonObject(params, u"dialog").value_or(QJsonObject());
        const auto buttons = jsonArray(dialog, u"buttons").value_or(QJsonArray());
        if (input.buttonIndex < 0 || input.buttonIndex >= buttons.size())
            return std::nullopt;
        return QJsonObject{{QStringLiteral("decision"), QStringLiteral("dialog-button")},
                           {QStringLiteral("dialogToken"), jsonString(dialog, u"token").value_or(QString())},
                           {QStringLiteral("buttonIndex"), input.buttonIndex}};
    }
    default:
        return std::nullopt;
    }
}
} // namespace

std::optional<QJsonObject> answerResult(const ServerRequest &request, AnswerChoice choice, const AnswerInput &input)
{
    switch (requestKind(request)) {
    case RequestKind::CommandApproval:
    case RequestKind::FileChangeApproval:
        if (choice == AnswerChoice::Accept)
            return decision(QStringLiteral("accept"));
        if (choice == AnswerChoice::Decline)
            return decision(QStringLiteral("decline"));
        return std::nullopt;
    case RequestKind::Questions:
        if (choice == AnswerChoice::Answer)
            return answers(request, input);
        return std::nullopt;
    case RequestKind::Elicitation:
        if (choice == AnswerChoice::Accept)
            return formAction(QStringLiteral("accept"), input.content);
        if (choice == AnswerChoice::Decline)
            return formAction(QStringLiteral("decline"), {});
        if (choice == AnswerChoice::Cancel)
            return formAction(QStringLiteral("cancel"), {});
        return std::nullopt;
    case RequestKind::DesktopClose:
        return desktopClose(request, choice, input);
    case RequestKind::ChatNavigation:
        if (choice == AnswerChoice::OpenedChat)
            return action(QStringLiteral("opened"));
        if (choice == AnswerChoice::Decline)
            return action(QStringLiteral("decline"));
        return std::nullopt;
    case RequestKind::Unsupported:
        if (choice == AnswerChoice::Decline)
            return QJsonObject();
        return std::nullopt;
    }
    return std::nullopt;
}

QJsonObject replyBody(const ServerRequest &request, const QJsonObject &result)
{
    return {{QStringLiteral("id"), request.id()},
            {QStringLiteral("approvalToken"), request.approvalToken()},
            {QStringLiteral("result"), result}};
}
