#pragma once

#include "Approvals/ApprovalSummary.h"
#include "Approvals/ServerRequest.h"
#include "Core/Async.h"
#include "Fleet/BridgeFleet.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class MCPElicitationModel;
class NotificationRequests;
class BridgeClient;

// One pending request as its card answers it: the controls its kind offers, the user's answers (kept
// by request identity, so that a card made again for the same request gets them back), the answer on
// its way and the last failure, and the flow that opens the chat a navigation request names.
class RequestCardModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool responding READ responding NOTIFY respondingChanged)
    Q_PROPERTY(QString replyError READ replyError NOTIFY replyErrorChanged)

public:
    // What the card offers, by the request's kind; the first that fits decides.
    enum class AnswerArea
    {
        ChatNavigation,
        Elicitation,
        CloseApplication, // desktop close, phase "close"
        PressPopupButton, // desktop close, phase "dialog"
        KeepQueued,       // desktop close, any other phase
        Questions,
        Approval,
        Unsupported,
    };

    struct Option
    {
        QString label;
        QString description;
    };
    struct Question
    {
        // Its "id": the key its answer goes under; several questions may share one.
        QString key;
        QString text;
        QList<Option> options;
    };

    static const QString navigationCapability;
    static const QString navigationPrefix;
    static const QString replyPrefix;

    RequestCardModel(BridgeFleet *fleet, HostedRequest hosted, NotificationRequests *requests = nullptr,
                     QObject *parent = nullptr);
    ~RequestCardModel() override;

    const ServerRequest &request() const { return m_hosted.request; }
    QString identity() const { return m_hosted.identity(); }
    BridgeClient *remote() const;
    // A newer copy of the same request (same identity) from the bridge.
    void setRequest(const ServerRequest &request);

    AnswerArea answerArea() const;
    static AnswerArea answerArea(const ServerRequest &request);
    ApprovalSummary summary() const { return ApprovalSummary(request()); }
    bool isQuestion() const { return request().method() == u"item/tool/requestUserInput"; }
    // The agent's purpose is shown for every kind but closing the desktop application.
    bool showsPurpose() const;
    // The saved "jump-desktop" rule can cover the request.
    bool showsApplicationRule() const;
    // Command and file-change cards show what they would run or change before "Approve once".
    bool detailsOpenAtFirst() const;
    QString requestTypeText() const;
    // The params as indented JSON with sorted keys.
    QString paramsText() const;

    // ---- Questions ----
    QList<Question> questions() const;
    // The answer of the question at this position; empty when it has none.
    QString answer(int question) const;
    void setAnswer(int question, const QString &text);
    bool canSendAnswers() const;
    void sendAnswers();

    // ---- The desktop application's popup ----
    QJsonObject dialog() const;
    QStringList dialogButtons() const;
    bool dialogRequiresComputer() const;
    void pressDialogButton(int index);

    // ---- Answers ----
    bool responding() const { return m_responding; }
    const QString &replyError() const { return m_replyError; }
    // A fixed answer: accept, decline, close, keep open.
    void respond(AnswerChoice choice);
    void declineUnsupported();
    std::optional<QString> navigationTarget() const { return chatNavigationTarget(request()); }
    void openRequestedChat();
    // The form of a tool's request; none for other kinds.
    MCPElicitationModel *elicitation() const { return m_elicitation; }

    // Each time the card is shown: the notification's typed reply for a single question, and a report of
    // a request this client cannot answer.
    QCoro::Task<void> prepare();

Q_SIGNALS:
    void respondingChanged();
    void replyErrorChanged();
    void answersChanged();
    void requestChanged();

private:
    void send(QJsonObject result);
    QCoro::Task<void> runNavigation(QString target);
    void setResponding(bool responding);
    void setReplyError(const QString &error);
    void keepDraft();

    QPointer<BridgeFleet> m_fleet;
    HostedRequest m_hosted;
    QPointer<NotificationRequests> m_requests;
    QStringList m_answers;
    bool m_responding = false;
    QString m_replyError;
    MCPElicitationModel *m_elicitation = nullptr;
};
