#include "Notifications/ApprovalNotifications.h"

#include "BridgeClient/BridgeLink.h"
#include "BridgeClient/RemoteJson.h"
#include "Core/Async.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Notifications/NotificationRequests.h"
#include "Notifications/PushCategories.h"
#include "Notifications/ReplyDrafts.h"
#include "Approvals/ApprovalSummary.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>

namespace {
const QString approvalPrefix = QStringLiteral("approval:");
constexpr qsizetype seenLimit = 1000;
constexpr qsizetype questionLimit = 600;
const QString enabledSentence =
    QStringLiteral("Notifications are enabled. Focus and system settings can still silence alerts.");
const QString bannersOffSentence =
    QStringLiteral("Notifications are allowed, but banners are off. Enable banners in notification settings.");
const QString quietSentence =
    QStringLiteral("Notifications are delivered quietly. Open notification settings to enable banners and sounds.");

QString text(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString());
}

bool isTrue(const QJsonObject &object, QStringView key)
{
    return object.value(key) == QJsonValue(true);
}

NotificationAction answer(const QString &identifier, const QString &title, bool destructive = false)
{
    NotificationAction action;
    action.identifier = identifier;
    action.title = title;
    action.authenticationRequired = true;
    action.destructive = destructive;
    return action;
}

NotificationAction reviewAction()
{
    NotificationAction action;
    action.identifier = QStringLiteral("review");
    action.title = QStringLiteral("Review in Quillmar");
    action.foreground = true;
    return action;
}

// The one question of a single-question request, when it has exactly one.
std::optional<QJsonObject> singleQuestion(const ServerRequest &request)
{
    if (request.method() != QLatin1String("item/tool/requestUserInput"))
        return std::nullopt;
    const auto questions = request.params().value(u"questions");
    const auto list = objectArray(questions);
    if (!list || list->size() != 1)
        return std::nullopt;
    return list->first();
}

NotificationAccessStatus statusOf(int status)
{
    switch (status) {
    case 0:
        return NotificationAccessStatus::NotRequested;
    case 1:
        return NotificationAccessStatus::Denied;
    case 2:
        return NotificationAccessStatus::Allowed;
    case 3:
        return NotificationAccessStatus::Quiet;
    default:
        return NotificationAccessStatus::Unknown;
    }
}
} // namespace

NoLongerPending::NoLongerPending()
    : QuillmarError(QStringLiteral("Quillmar"), 1,
                    QStringLiteral("This request is no longer waiting for an answer. Nothing was sent."))
{}

const QString ApprovalNotifications::seenKey = QStringLiteral("approval-notifications-seen-v30");
const QString ApprovalNotifications::approvalCategory = QStringLiteral("QUILLMAR_APPROVAL");
const QString ApprovalNotifications::testIdentifier = QStringLiteral("quillmar-notification-test");
const QString ApprovalNotifications::failureIdentifier = QStringLiteral("notification-response-error");

ApprovalNotifications &ApprovalNotifications::shared()
{
    static auto *instance = new ApprovalNotifications;
    return *instance;
}

ApprovalNotifications::ApprovalNotifications()
{
    loadSeen();
}

void ApprovalNotifications::setCenter(NotificationCenter *center)
{
    if (m_center == center)
        return;
    if (m_center)
        disconnect(m_center, nullptr, this, nullptr);
    m_center = center;
    if (m_center && m_started)
        connect(m_center, &NotificationCenter::responded, this,
                [this](const NotificationResponse &response) { detach(didReceive(response)); });
}

NotificationCenter &ApprovalNotifications::center()
{
    if (!m_center) {
        m_ownCenter = std::make_unique<DBusNotificationCenter>();
        setCenter(m_ownCenter.get());
    }
    return *m_center;
}

void ApprovalNotifications::setRequests(NotificationRequests *requests)
{
    m_requests = requests;
}

void ApprovalNotifications::setAllowed(bool allowed)
{
    assignProperty(this, m_allowed, allowed, &ApprovalNotifications::allowedChanged);
}

void ApprovalNotifications::setPermissionMessage(const QString &message)
{
    assignProperty(this, m_permissionMessage, message, &ApprovalNotifications::permissionMessageChanged);
}

void ApprovalNotifications::setWorking(bool working)
{
    assignProperty(this, m_working, working, &ApprovalNotifications::workingChanged);
}

void ApprovalNotifications::setMobileUpdatesRequested(bool requested)
{
    assignProperty(this, m_mobileUpdatesRequested, requested, &ApprovalNotifications::mobileUpdatesRequestedChanged);
}

void ApprovalNotifications::loadSeen()
{
    const auto stored = UserDefaults::standard().stringList(seenKey).value_or(QStringList());
    m_seen = QSet<QString>(stored.begin(), stored.end());
}

void ApprovalNotifications::saveSeen()
{
    UserDefaults::standard().setStringList(seenKey, QStringList(m_seen.begin(), m_seen.end()));
}

void ApprovalNotifications::reset()
{
    if (m_center)
        disconnect(m_center, nullptr, this, nullptr);
    m_started = false;
    m_delivering.clear();
    m_active.clear();
    m_working = false;
    m_permissionMessage.clear();
    m_accessStatus = NotificationAccessStatus::NotRequested;
    m_mobileUpdatesRequested = false;
    m_responder = {};
    setAllowed(false);
    loadSeen();
}

void ApprovalNotifications::start()
{
    if (std::exchange(m_started, true))
        return;
    auto &centre = center();
    connect(&centre, &NotificationCenter::responded, this,
            [this](const NotificationResponse &response) { detach(didReceive(response)); });
    if (auto *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &ApprovalNotifications::withdrawApprovalNotices,
                Qt::UniqueConnection);
    detach(registerCategories());
    detach(refreshAccessStatus());
}

QList<NotificationCategory> ApprovalNotifications::staticCategories()
{
    auto categories = QList<NotificationCategory>{{approvalCategory, {reviewAction()}}};
    categories.append(pushNotificationCategories());
    return categories;
}

QCoro::Task<void> ApprovalNotifications::registerCategories()
{
    auto categories = center().categories();
    for (const auto &category : staticCategories()) {
        if (!categories.contains(category))
            categories.append(category);
    }
    center().setCategories(categories);
    co_return;
}

QString ApprovalNotifications::accessMessage(const NotificationAccessReading &reading)
{
    switch (reading.status) {
    case 0:
        return QStringLiteral("Notifications have not been enabled on this device.");
    case 1:
        return QStringLiteral("Notifications are blocked. Open notification settings and allow Quillmar.");
    case 2:
        return reading.alertsEnabled ? enabledSentence : bannersOffSentence;
    case 3:
        return quietSentence;
    default:
        return QStringLiteral("Notification access could not be determined. Check notification settings.");
    }
}

void ApprovalNotifications::applyAccessStatus(const NotificationAccessReading &reading)
{
    const bool granted = reading.status == 2 || reading.status == 3;
    // Requests still waiting when access comes back are notified again at the next synchronisation.
    if (granted && !m_allowed && !m_active.isEmpty()) {
        for (const auto &identity : std::as_const(m_active))
            m_seen.remove(identity);
        saveSeen();
    }
    setAllowed(granted);
    assignProperty(this, m_accessStatus, statusOf(std::clamp(reading.status, 0, 4)),
                   &ApprovalNotifications::accessStatusChanged);
}

QCoro::Task<void> ApprovalNotifications::refreshAccessStatus()
{
    QPointer<ApprovalNotifications> self(this);
    const auto reading = co_await center().reading();
    requireAlive(self)->applyAccessStatus(reading);
    if (!m_working)
        setPermissionMessage(accessMessage(reading));
}

QCoro::Task<void> ApprovalNotifications::requestPermission()
{
    if (m_working)
        co_return;
    setWorking(true);
    QPointer<ApprovalNotifications> self(this);
    auto reading = co_await center().reading();
    QString message;
    if (reading.status != 0) {
        // The desktop asks nobody: once decided, the desktop's own settings change it.
        const bool opened = co_await requireAlive(self)->center().openSettings();
        reading = co_await requireAlive(self)->center().reading();
        message = opened ? QStringLiteral("Opened the desktop's notification settings. Allow notifications, banners "
                                          "and sounds for Quillmar there, then return here.")
                         : QStringLiteral("Could not open settings. Open your desktop's notification settings and "
                                          "allow Quillmar manually.");
    } else if (reading.status == 2) {
        message = reading.alertsEnabled ? enabledSentence : bannersOffSentence;
    } else if (reading.status == 3) {
        message = quietSentence;
    } else {
        message = QStringLiteral("Notifications were not allowed. Choose Open notification settings to change this. "
                                 "In-app notices still work.");
    }
    requireAlive(self)->applyAccessStatus(reading);
    setPermissionMessage(message);
    setWorking(false);
}

QCoro::Task<void> ApprovalNotifications::sendTestNotification()
{
    if (m_working)
        co_return;
    setWorking(true);
    QPointer<ApprovalNotifications> self(this);
    const auto reading = co_await center().reading();
    requireAlive(self)->applyAccessStatus(reading);
    if (!m_allowed) {
        setPermissionMessage(QStringLiteral("Enable notifications first, then send a test."));
        setWorking(false);
        co_return;
    }
    NotificationContent content;
    content.title = QStringLiteral("Quillmar notification test");
    content.body = QStringLiteral("Notification delivery is working on this device.");
    setPermissionMessage(QStringLiteral("Test scheduled for 3 seconds from now. If no banner appears, check "
                                        "Do Not Disturb and Quillmar\u2019s banner settings."));
    // The notice itself follows 3 seconds later; a refusal then replaces the message.
    detach([](QPointer<ApprovalNotifications> self, QPointer<NotificationCenter> centre,
              NotificationContent content) -> QCoro::Task<void> {
        try {
            if (centre)
                co_await centre->add(testIdentifier, content, 3);
        } catch (const std::exception &error) {
            if (self)
                self->setPermissionMessage(QStringLiteral("The test notification could not be scheduled: ") +
                                           describeError(error));
        }
    }(self, m_center, content));
    setWorking(false);
}

void ApprovalNotifications::deliver(const NotificationContent &content, const QString &identifier, const QString &key)
{
    if (m_seen.contains(key) || m_delivering.contains(key))
        return;
    m_delivering.insert(key);
    detach(addDelivered(content, identifier, key));
}

QCoro::Task<void> ApprovalNotifications::addDelivered(NotificationContent content, QString identifier, QString key)
{
    QPointer<ApprovalNotifications> self(this);
    std::optional<QString> failure;
    try {
        co_await center().add(identifier, content);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    m_delivering.remove(key);
    if (failure) {
        setPermissionMessage(QStringLiteral("A notification could not be delivered: ") + *failure);
        co_return;
    }
    m_seen.insert(key);
    saveSeen();
    // Answered while it was being added.
    if (identifier.startsWith(approvalPrefix) && !m_active.contains(key))
        center().remove({identifier});
}

QString ApprovalNotifications::categoryIdentifier(const QString &identity)
{
    const auto digest = QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("QUILLMAR_") + QString::fromLatin1(digest.left(12).toHex());
}

QList<NotificationAction> ApprovalNotifications::requestActions(const ServerRequest &request)
{
    QList<NotificationAction> actions{reviewAction()};
    const auto method = request.method();
    const auto params = request.params();
    if (method == QLatin1String("item/commandExecution/requestApproval") ||
        method == QLatin1String("item/fileChange/requestApproval")) {
        actions << answer(QStringLiteral("approve"), QStringLiteral("Approve once"))
                << answer(QStringLiteral("decline"), QStringLiteral("Don\u2019t allow"), true);
        return actions;
    }
    if (method == QLatin1String("bridge/desktopClose/requestApproval")) {
        const auto phase = text(params, u"phase");
        if (phase == QLatin1String("close")) {
            actions << answer(QStringLiteral("close"), QStringLiteral("Close idle app"))
                    << answer(QStringLiteral("keep-open"), QStringLiteral("Keep app open"));
        } else if (phase == QLatin1String("dialog")) {
            const auto dialog = jsonObject(params, u"dialog").value_or(QJsonObject());
            const auto buttons = jsonArray(dialog, u"buttons").value_or(QJsonArray());
            const bool allText = std::all_of(buttons.begin(), buttons.end(), [](const QJsonValue &v) { return v.isString(); });
            if (isTrue(dialog, u"requiresMac") || !allText || buttons.isEmpty() || buttons.size() > 2)
                return actions;
            for (qsizetype i = 0; i < buttons.size(); ++i)
                actions << answer(QStringLiteral("dialog:%1").arg(i),
                                  QStringLiteral("Press \u201C%1\u201D").arg(buttons.at(i).toString()));
            actions << answer(QStringLiteral("keep-open"), QStringLiteral("Leave popup alone"));
        }
        return actions;
    }
    if (const auto question = singleQuestion(request)) {
        auto reply = answer(QStringLiteral("reply"), QStringLiteral("Reply"));
        reply.textInput = true;
        reply.buttonTitle = QStringLiteral("Send");
        reply.placeholder = QStringLiteral("Your answer");
        actions << reply;
        const auto options = jsonObjects(*question, u"options");
        for (qsizetype i = 0; i < std::min<qsizetype>(options.size(), 2); ++i)
            actions << answer(QStringLiteral("option:%1").arg(i), text(options.at(i), u"label"));
    }
    return actions;
}

QString ApprovalNotifications::noticeBody(const ServerRequest &request, const QString &name)
{
    const auto method = request.method();
    const auto phase = text(request.params(), u"phase");
    if (method == QLatin1String("bridge/desktopClose/requestApproval")) {
        if (phase == QLatin1String("notice"))
            return QStringLiteral("ChatGPT/Codex remains open on %1. Open Quillmar for details; your command stays queued.")
                .arg(name);
        if (phase == QLatin1String("dialog"))
            return QStringLiteral("ChatGPT/Codex showed a quit popup on %1. Review and confirm its exact button.").arg(name);
        return QStringLiteral("The idle desktop app is holding a chat writer on %1. Confirm closing it so your queued "
                              "command can run.")
            .arg(name);
    }
    if (const auto question = singleQuestion(request))
        return text(*question, u"question").left(questionLimit) + QStringLiteral(" \u00B7 ") + name;
    if (method == QLatin1String("item/tool/requestUserInput") || method == QLatin1String("mcpServer/elicitation/request"))
        return QStringLiteral("Codex has a question on %1. Open Quillmar to choose an option or type your answer.").arg(name);
    return QStringLiteral("Codex is waiting on %1. Open Quillmar to review and respond.").arg(name);
}

void ApprovalNotifications::registerRequestCategories(const QList<PendingNotice> &pending)
{
    QList<NotificationCategory> categories{{approvalCategory, {reviewAction()}}};
    for (const auto &notice : pending) {
        NotificationCategory category{categoryIdentifier(notice.identity), requestActions(notice.request)};
        if (!categories.contains(category))
            categories.append(category);
    }
    categories.append(pushNotificationCategories());
    center().setCategories(categories);
}

void ApprovalNotifications::synchronize(const QList<PendingNotice> &pending)
{
    registerRequestCategories(pending);
    QSet<QString> current;
    for (const auto &notice : pending)
        current.insert(notice.identity);
    QStringList withdrawn;
    for (const auto &identity : std::as_const(m_active)) {
        if (!current.contains(identity))
            withdrawn.append(approvalPrefix + identity);
    }
    center().remove(withdrawn);
    const bool arrived = !(current - m_active).isEmpty();
    m_active = current;
    if (arrived)
        Q_EMIT attentionRequested();
    if (!m_allowed)
        return;
    for (const auto &notice : pending) {
        if (m_seen.contains(notice.identity))
            continue;
        NotificationContent content;
        content.title = ApprovalSummary(notice.request).title;
        content.body = noticeBody(notice.request, notice.machineName);
        content.threadIdentifier = QStringLiteral("quillmar-approvals");
        content.categoryIdentifier = categoryIdentifier(notice.identity);
        content.userInfo = {{QStringLiteral("quillmarApproval"), true},
                            {QStringLiteral("host"), notice.host},
                            {QStringLiteral("requestIdentity"), notificationRequestIdentity(notice.request)}};
        deliver(content, approvalPrefix + notice.identity, notice.identity);
    }
    if (m_seen.size() > seenLimit)
        m_seen.intersect(current);
    saveSeen();
}

void ApprovalNotifications::noticeReport(const QJsonObject &report, const QString &machineName,
                                         const QString &profileID)
{
    const auto reportID = text(report, u"id");
    if (reportID.isEmpty())
        return;
    const auto key = QStringLiteral("report-notice:") + profileID + QLatin1Char(':') + reportID;
    if (UserDefaults::standard().boolFor(key) || m_delivering.contains(key))
        return;
    m_delivering.insert(key);
    NotificationContent content;
    content.title = QStringLiteral("App report received \u00B7 ") + machineName;
    content.body = text(report, u"app") + QStringLiteral(" \u00B7 ") + text(report, u"kind") +
                   QStringLiteral(". Open the Reports mailbox to review.");
    content.userInfo = {{QStringLiteral("quillmarReport"), true}, {QStringLiteral("profile"), profileID}};
    detach(addReport(content, key));
}

QCoro::Task<void> ApprovalNotifications::addReport(NotificationContent content, QString key)
{
    QPointer<ApprovalNotifications> self(this);
    // The live access, not the last reading: a report is flagged only once it was really shown.
    bool added = false;
    try {
        const auto reading = co_await center().reading();
        if (self && (reading.status == 2 || reading.status == 3)) {
            co_await center().add(key, content);
            added = true;
        }
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    if (added)
        UserDefaults::standard().setBool(key, true);
    m_delivering.remove(key);
}

void ApprovalNotifications::noticeAutomaticClose(const QString &eventID, const QString &text)
{
    const auto key = QStringLiteral("automatic-close:") + eventID;
    if (!m_allowed || m_seen.contains(key))
        return;
    NotificationContent content;
    content.title = QStringLiteral("Closing idle ChatGPT/Codex");
    content.body = text;
    deliver(content, key, key);
}

void ApprovalNotifications::askForReview()
{
    if (m_requests)
        m_requests->setReviewRequested(true);
}

QCoro::Task<void> ApprovalNotifications::noticeResponseFailure(QString message)
{
    setPermissionMessage(QStringLiteral("Your notification response was not confirmed. ") + message);
    askForReview();
    NotificationContent content;
    content.title = QStringLiteral("Response needs review");
    content.body = m_permissionMessage;
    content.categoryIdentifier = approvalCategory;
    content.userInfo = {{QStringLiteral("quillmarApproval"), true}};
    try {
        co_await center().add(failureIdentifier, content);
    } catch (const std::exception &) {
    }
}

void ApprovalNotifications::observe(BridgeLink &link)
{
    link.onEvent(QStringLiteral("bridge/report/received"), EventStage::React, [this, &link](const BridgeEvent &event) {
        noticeReport(event.params, link.machineName(), link.profileID());
    });
    link.onSnapshot([this, &link](const QJsonObject &reply) {
        for (const auto &notice : objectArray(reply.value(u"appReportNotices")).value_or(QList<QJsonObject>()))
            noticeReport(notice, link.machineName(), link.profileID());
    });
}

QCoro::Task<void> ApprovalNotifications::didReceive(NotificationResponse response)
{
    QPointer<ApprovalNotifications> self(this);
    const auto &info = response.userInfo;
    if (isTrue(info, u"quillmarMobileUpdate")) {
        setMobileUpdatesRequested(true);
    } else if (isTrue(info, u"quillmarRegistration")) {
        Q_EMIT registrationOpened(isTrue(info, u"publisher"));
        Q_EMIT activationRequested(response.activationToken);
    } else if (isTrue(info, u"quillmarReport")) {
        if (m_requests) {
            m_requests->setReportProfile(text(info, u"profile"));
            m_requests->setReportsRequested(true);
        }
    } else if (isTrue(info, u"quillmarApproval") && response.action != NotificationCenter::dismissAction) {
        co_await handleResponse(response);
    }
    if (self)
        Q_EMIT self->responseHandled(response);
}

QCoro::Task<void> ApprovalNotifications::handleResponse(NotificationResponse response)
{
    if (response.action == NotificationCenter::defaultAction || response.action == QLatin1String("review")) {
        askForReview();
        Q_EMIT activationRequested(response.activationToken);
        co_return;
    }
    QPointer<ApprovalNotifications> self(this);
    // An answer is given only by someone at the unlocked session; otherwise the notice stays for later.
    if (co_await center().screenLocked()) {
        requireAlive(self)->askForReview();
        co_return;
    }
    std::optional<QString> failure;
    try {
        if (!m_responder)
            throw QuillmarError(QStringLiteral("Quillmar"), 1, QStringLiteral("Open Quillmar to review this request."));
        co_await m_responder(response.userInfo, response.action, response.userText);
    } catch (const NoLongerPending &error) {
        failure = describeError(error);
        if (self)
            self->center().remove({response.identifier});
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    if (failure)
        co_await noticeResponseFailure(*failure);
    else
        center().remove({response.identifier});
}

void ApprovalNotifications::withdrawApprovalNotices()
{
    QStringList identifiers;
    for (const auto &identity : std::as_const(m_active)) {
        identifiers.append(approvalPrefix + identity);
        m_seen.remove(identity);
    }
    if (identifiers.isEmpty())
        return;
    center().remove(identifiers);
    saveSeen();
}
