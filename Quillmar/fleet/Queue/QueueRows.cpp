#include "Queue/QueueRows.h"

#include "Core/Json.h"
#include "Core/ShownText.h"
#include "Queue/QueuedRequest.h"

namespace {
// A bridge's texts are shown as they came, up to these lengths; the row shows four lines of the text.
constexpr qsizetype lineLimit = 500;
constexpr qsizetype textLimit = 4000;

QString line(const QString &text)
{
    return withoutControls(cappedText(text, lineLimit), LineBreaks::Replaced);
}

QString paragraph(const QString &text)
{
    return withoutControls(cappedText(text, textLimit), LineBreaks::Kept);
}

const QString sending = QStringLiteral("Sending\u2026");
const QString savingEdit = QStringLiteral("Saving edit\u2026");
} // namespace

const QString QueuedRequestRow::reviewNote =
    QStringLiteral("Check the chat before changing a request whose submission result is uncertain.");

QString QueueSectionHeader::connectionLineOf(bool connected, const QString &bridgeBuild)
{
    // The client holds a dash until a bridge has told its build.
    const bool unknown = bridgeBuild.isEmpty() || bridgeBuild == QStringLiteral("\u2014");
    return (connected ? QStringLiteral("Connected") : QStringLiteral("Offline")) + QStringLiteral(" \u00b7 bridge ") +
           (unknown ? QStringLiteral("unknown") : line(bridgeBuild));
}

QueuedRequestRow QueuedRequestRow::of(const QueuedRequest &request, const QHash<QString, QString> &chatTitles,
                                      const QLocale &locale)
{
    const bool draft = request.editDraft.has_value();
    const bool savedEdit = request.editReplacementID.has_value();
    const bool review = needsReview(request.status);

    QueuedRequestRow row;
    const auto custom = chatTitles.constFind(request.thread);
    row.title = line(custom != chatTitles.cend() ? *custom : request.title);
    row.text = paragraph(request.editDraft.value_or(request.text));
    row.attachments = request.attachments.value_or(QList<ChatAttachment>());
    if (row.attachments.size() == 1)
        row.attachmentLabel = QStringLiteral("1 attachment");
    else if (row.attachments.size() > 1)
        row.attachmentLabel = QStringLiteral("%1 attachments").arg(row.attachments.size());
    row.place = line(request.workspace.value_or(request.project));
    row.status = draft && !savedEdit ? QStringLiteral("Paused for editing") : line(request.status);
    const qint64 attempts = request.attempts.value_or(0);
    row.attempts =
        QStringLiteral("Retries: %1 \u00b7 Attempts: %2").arg(std::max<qint64>(attempts - 1, 0)).arg(attempts);
    if (request.nextAttemptAt && !review && !(draft && !savedEdit))
        row.nextTime = (draft ? QStringLiteral("Next edit sync: ") : QStringLiteral("Next retry: ")) +
                       timeWithSeconds(*request.nextAttemptAt, locale);
    row.showsButtons = request.status != sending && request.status != savingEdit;
    if (!draft)
        row.editTitle = QStringLiteral("Edit request");
    else
        row.editTitle = savedEdit ? QStringLiteral("View / finish saved edit") : QStringLiteral("Resume editing");
    row.editEnabled = !(review && !draft);
    row.showsRetry = !draft && !review;
    row.showsReviewNote = review;
    return row;
}

ForwardedRequestRow ForwardedRequestRow::of(const QJsonObject &request, bool connected)
{
    ForwardedRequestRow row;
    row.title = QStringLiteral("Request to ") + line(jsonString(request, u"name").value_or(QString()));
    row.text = paragraph(jsonString(request, u"text").value_or(QString()));
    const auto message = jsonString(request, u"message").value_or(QString());
    row.status = line(message.isEmpty() ? jsonString(request, u"status").value_or(QString()) : message);
    row.attempts = QStringLiteral("Forwarding attempts: %1 \u00b7 queued is not completed work")
                       .arg(jsonInteger(request, u"attempts").value_or(0));
    row.canRetry = connected;
    return row;
}

QJsonObject ForwardedRequestRow::retryBody(const QJsonObject &request)
{
    return {{QStringLiteral("action"), QStringLiteral("retry-outbound")},
            {QStringLiteral("id"), jsonString(request, u"id").value_or(QString())}};
}

QString timeWithSeconds(const QDateTime &time, const QLocale &locale)
{
    // The long form is the one with seconds; its time zone is left out, as the time is local.
    const QString longForm = locale.timeFormat(QLocale::LongFormat);
    QString format;
    bool quoted = false;
    for (const QChar character : longForm) {
        if (character == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || character != QLatin1Char('t')) {
            format.append(character);
            continue;
        }
        while (!format.isEmpty() && format.back().isSpace())
            format.chop(1);
    }
    return locale.toString(time.toLocalTime().time(), format.trimmed());
}
