#include "Approvals/ApprovalSummary.h"

#include "Core/Json.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace {
constexpr qsizetype textLimit = 1200;
constexpr qsizetype folderLimit = 5;
constexpr qsizetype questionLimit = 3;

bool withinLimit(const QString &text)
{
    // Every user-perceived character takes at least one unit, so a short text needs no counting.
    if (text.size() <= textLimit)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > textLimit)
            return false;
    }
    return true;
}

QString trimmedText(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString()).trimmed();
}

struct Row
{
    QString title;
    QString explanation;
    QString scope;
};

const QString desktopScope = QStringLiteral(
    "Your command stays queued until the desktop writer is released. No force quit is used.");

Row describe(const ServerRequest &request, const QJsonObject &params, const QString &reason,
             const std::optional<QString> &stated)
{
    const auto statedOr = [&](const QString &fixed) { return stated.value_or(fixed); };
    switch (requestKind(request)) {
    case RequestKind::ChatNavigation:
        return {QStringLiteral("Open another chat?"),
                QStringLiteral("Codex wants you to open another saved chat. This only changes which chat you are "
                               "viewing."),
                QStringLiteral("Opening the chat does not send the prepared message or start a task. Review and "
                               "send any message separately.")};
    case RequestKind::DesktopClose: {
        const auto phase = jsonString(params, u"phase").value_or(QString());
        if (phase == u"dialog")
            return {QStringLiteral("Confirm ChatGPT/Codex popup"), reason,
                    QStringLiteral("Only the button you explicitly choose will be pressed. Changed popups require a "
                                   "new review.")};
        if (phase == u"notice")
            return {QStringLiteral("ChatGPT/Codex remains open"), reason, desktopScope};
        return {QStringLiteral("Close idle ChatGPT/Codex?"), reason, desktopScope};
    }
    case RequestKind::CommandApproval:
        return {QStringLiteral("Allow a command on your computer?"),
                statedOr(QStringLiteral("Codex wants to run a command on your computer, but it did not provide a "
                                        "plain-language reason. Review Technical details before deciding.")),
                QStringLiteral("Approve once allows this command only. Review the exact command under Technical "
                               "details if you need to check its access.")};
    case RequestKind::FileChangeApproval:
        return {QStringLiteral("Allow file changes?"),
                statedOr(QStringLiteral("Codex wants permission to change files on your computer. It did not "
                                        "provide a plain-language reason for these changes.")),
                QStringLiteral("Approve once allows this set of file changes.")};
    case RequestKind::Elicitation: {
        const auto compatibility = jsonObject(request.object(), u"compatibility").value_or(QJsonObject());
        const bool unsupported = jsonBool(compatibility, u"supported") == false;
        return {QStringLiteral("Codex needs your response"),
                ApprovalSummary::plainText(params.value(u"message"))
                    .value_or(statedOr(QStringLiteral("A connected tool needs information before work can continue."))),
                unsupported ? QStringLiteral("Quillmar cannot display this connected tool\u2019s request yet. Complete "
                                             "it in the Codex app on the computer running this chat.")
                            : QStringLiteral("This request needs your response, even when Always approve for this "
                                             "chat is enabled.")};
    }
    case RequestKind::Questions:
        return {QStringLiteral("Codex needs your answer"),
                QStringLiteral("Answer the question below so work can continue."),
                QStringLiteral("Your answer is sent to this chat.")};
    case RequestKind::Unsupported:
        break;
    }
    if (request.method() == u"item/permissions/requestApproval")
        return {QStringLiteral("Codex is asking for additional access"),
                statedOr(QStringLiteral("Codex wants additional permissions for this task. The requested access is "
                                        "listed below when provided.")),
                QStringLiteral("Quillmar cannot answer this permission request yet. Respond in the Codex app on "
                               "the computer running this chat.")};
    return {QStringLiteral("Codex sent a request Quillmar cannot answer yet"),
            statedOr(QStringLiteral("Codex did not include a plain-language explanation that Quillmar can display. "
                                    "Open this chat in the Codex app on its hosting computer to see what is "
                                    "needed.")),
            QStringLiteral("This request is unsupported in Quillmar. It does not mean your task is impossible. "
                           "Respond in the Codex client running the task; technical details are available below.")};
}

QStringList details(const QJsonObject &params, bool questionRequest)
{
    QStringList lines;
    static const std::pair<QStringView, QStringView> labelled[] = {
        {u"applicationName", u"App"}, {u"appName", u"App"},         {u"toolName", u"Tool"},
        {u"serverName", u"Connected service"}, {u"cwd", u"Working folder"}, {u"grantRoot", u"Requested folder"},
    };
    for (const auto &[key, label] : labelled) {
        if (const auto text = ApprovalSummary::plainText(params.value(key))) {
            const auto line = label.toString() + QStringLiteral(": ") + *text;
            if (!lines.contains(line))
                lines.append(line);
        }
    }

    auto permissions = jsonObject(params, u"permissions");
    if (!permissions)
        permissions = jsonObject(params, u"additionalPermissions");
    const auto access = permissions.value_or(QJsonObject());
    if (jsonBool(jsonObject(access, u"network").value_or(QJsonObject()), u"enabled") == true)
        lines.append(QStringLiteral("Requested access: network connections"));
    const auto fileSystem = jsonObject(access, u"fileSystem").value_or(QJsonObject());
    for (const auto &[key, label] : {std::pair{u"read", u"Read files in"}, std::pair{u"write", u"Change files in"}}) {
        const auto folders = jsonArray(fileSystem, key).value_or(QJsonArray());
        if (!std::all_of(folders.begin(), folders.end(), [](const QJsonValue &value) { return value.isString(); }))
            continue;
        QStringList kept;
        for (qsizetype at = 0; at < std::min(folders.size(), folderLimit); ++at) {
            if (const auto folder = ApprovalSummary::plainText(folders.at(at)))
                kept.append(*folder);
        }
        if (kept.isEmpty())
            continue;
        lines.append(QString::fromUtf16(label) + QStringLiteral(": ") + kept.join(QStringLiteral(", ")) +
                     (folders.size() > folderLimit ? QStringLiteral(" (and more folders)") : QString()));
    }

    if (!questionRequest) {
        const auto questions = jsonArray(params, u"questions").value_or(QJsonArray());
        if (std::all_of(questions.begin(), questions.end(), [](const QJsonValue &value) { return value.isObject(); })) {
            for (qsizetype at = 0; at < std::min(questions.size(), questionLimit); ++at) {
                if (const auto question = ApprovalSummary::plainText(questions.at(at).toObject().value(u"question")))
                    lines.append(QStringLiteral("Question: ") + *question);
            }
        }
    }
    return lines;
}
} // namespace

std::optional<QString> ApprovalSummary::plainText(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const auto text = value.toString().trimmed();
    if (text.isEmpty() || !withinLimit(text))
        return std::nullopt;
    if (text.contains(u'\n') || text.contains(u'\r') || text.contains(u'`') || text.contains(u"$("))
        return std::nullopt;
    if (text.startsWith(u"#!/") || text.contains(u" && ") || text.contains(u"; "))
        return std::nullopt;
    return text;
}

ApprovalSummary::ApprovalSummary(const ServerRequest &request)
{
    const auto params = request.params();
    const auto command = jsonString(params, u"command").value_or(QString());
    const auto reason = trimmedText(params, u"reason");
    std::optional<QString> stated;
    for (const auto key : {u"reason", u"message", u"description", u"title"}) {
        const auto text = plainText(params.value(QStringView(key)));
        if (text && (command.isEmpty() || !text->contains(command))) {
            stated = text;
            break;
        }
    }

    const auto row = describe(request, params, reason, stated);
    title = row.title;
    explanation = row.explanation;
    scope = row.scope;
    const auto kind = requestKind(request);
    details = ::details(params, kind == RequestKind::Questions || kind == RequestKind::Elicitation);

    if (!reason.isEmpty() && plainText(QJsonValue(reason)) && reason != explanation && !explanation.contains(reason) &&
        (command.isEmpty() || !reason.contains(command)))
        purpose = reason;

    preview = explanation;
    if (kind == RequestKind::Questions) {
        const auto questions = jsonArray(params, u"questions").value_or(QJsonArray());
        if (!questions.isEmpty()) {
            if (const auto first = plainText(questions.first().toObject().value(u"question")))
                preview = *first;
        }
    }
}
