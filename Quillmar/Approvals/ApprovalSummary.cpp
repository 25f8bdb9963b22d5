#include "Approvals/ApprovalSummary.h"

#include "Core/Json.h"

#include <QJsonArray>
#include <QStringList>

namespace {
// Enough for three lines of a card; a hostile request cannot make the card grow without end.
constexpr qsizetype previewLimit = 600;

QString text(const QJsonObject &object, QStringView key)
{
    return jsonString(object, key).value_or(QString()).trimmed();
}

// A command as one line: an argument list is joined with spaces.
QString command(const QJsonObject &params)
{
    const auto value = params.value(u"command");
    if (value.isArray()) {
        QStringList parts;
        for (const auto &part : value.toArray()) {
            if (part.isString())
                parts.append(part.toString());
        }
        return parts.join(QLatin1Char(' '));
    }
    return value.isString() ? value.toString().trimmed() : QString();
}

QString questions(const QJsonObject &params)
{
    QStringList lines;
    for (const auto &value : params.value(u"questions").toArray()) {
        const auto question = value.toObject();
        const auto line = text(question, u"question");
        lines.append(line.isEmpty() ? text(question, u"header") : line);
    }
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

QString firstOf(std::initializer_list<QString> texts)
{
    for (const auto &candidate : texts) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return {};
}
} // namespace

ApprovalSummary::ApprovalSummary(const ServerRequest &request)
{
    const auto method = request.method();
    const auto params = request.params();
    const auto reason = text(params, u"reason");
    if (method == u"item/commandExecution/requestApproval" || method == u"execCommandApproval") {
        const auto line = command(params);
        title = line.isEmpty() ? QStringLiteral("Codex wants to run a command") : QStringLiteral("Run ") + line;
        const auto folder = text(params, u"cwd");
        preview = firstOf({reason, folder.isEmpty() ? QString() : QStringLiteral("In ") + folder});
    } else if (method == u"item/fileChange/requestApproval" || method == u"applyPatchApproval") {
        title = QStringLiteral("Codex wants to change files");
        preview = firstOf({reason, text(params, u"grantRoot")});
    } else if (method == u"item/tool/requestUserInput") {
        title = QStringLiteral("Codex has a question");
        preview = questions(params);
    } else if (method == u"mcpServer/elicitation/request") {
        const auto server = firstOf({text(params, u"serverName"), text(params, u"server")});
        title = server.isEmpty() ? QStringLiteral("A tool asks for input") : server + QStringLiteral(" asks for input");
        preview = text(params, u"message");
    } else {
        title = QStringLiteral("Codex needs permission");
        preview = firstOf({reason, text(params, u"message"), method});
    }
    if (preview.size() > previewLimit)
        preview = preview.left(previewLimit - 1) + QChar(0x2026);
    if (title.size() > previewLimit)
        title = title.left(previewLimit - 1) + QChar(0x2026);
}
