#include "DesktopControl/HelperMode.h"

#include "Core/Json.h"
#include "DesktopControl/BrowserActions.h"
#include "DesktopControl/IdleQuit.h"
#include "DesktopControl/QuitPopup.h"
#include "DesktopControl/WindowCapture.h"
#include "Platform/DesktopSystem.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cerrno>
#include <unistd.h>

namespace DesktopControl {

namespace {
// A request is a few kilobytes (8,000 characters of text, a list of session files); far more is not one.
constexpr qsizetype largestRequest = 4 * 1024 * 1024;

QJsonObject errorResult(const QString &message)
{
    return {{QStringLiteral("error"), message}};
}

QByteArray readAll(int fd, QString &failure)
{
    QByteArray input;
    char buffer[65536];
    for (;;) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return input;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failure = QString::fromLocal8Bit(strerror(errno));
            return {};
        }
        if (input.size() + count > largestRequest) {
            failure = QStringLiteral("The request is too large.");
            return {};
        }
        input.append(buffer, count);
    }
}

// A pipe may take fewer bytes than offered; the result is written to its last byte.
void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const auto count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return; // the reader has gone; there is no one left to tell
        }
        written += count;
    }
}
} // namespace

QuillmarError error(const QString &message)
{
    return QuillmarError(QStringLiteral("Quillmar"), 1, message);
}

std::optional<bool> boolArgument(const QJsonObject &request, QStringView key)
{
    const auto value = request.value(key);
    if (value.isBool())
        return value.toBool();
    if (value.isDouble() && (value.toDouble() == 0 || value.toDouble() == 1))
        return value.toDouble() == 1;
    return std::nullopt;
}

std::optional<qint64> integerArgument(const QJsonObject &request, QStringView key)
{
    return jsonInteger(request, key);
}

std::optional<double> numberArgument(const QJsonObject &request, QStringView key)
{
    return jsonDouble(request, key);
}

DesktopApplication requireApplication(DesktopSystem &system, const QString &notRunning)
{
    auto application = system.desktopApplication();
    if (!application)
        throw error(notRunning);
    return *application;
}

QJsonObject handle(const QJsonObject &request, DesktopSystem &system)
{
    const auto action = jsonString(request, u"action").value_or(QStringLiteral("screenshot"));
    if (action == QLatin1String("quit-dialog"))
        return handleQuitDialog(request, false, system);
    if (action == QLatin1String("confirm-quit-dialog"))
        return handleQuitDialog(request, true, system);
    if (action == QLatin1String("idle-status"))
        return idleStatus(system);
    if (action == QLatin1String("quit-idle"))
        return quitIdle(request, system);
    if (action == QLatin1String("status"))
        return status(system);
    if (action == QLatin1String("browser-open") || action == QLatin1String("browser-url"))
        return openProjectBrowser(request, system);
    if (action == QLatin1String("browser-fill-login"))
        return fillLogin(request, system);
    if (action == QLatin1String("handoff-task"))
        return handoffTask(request, system);
    return runWindowPipeline(request, system);
}

QByteArray answer(const QByteArray &input, DesktopSystem &system)
{
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(input, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return compactJson(errorResult(parseError.errorString()));
    const auto request = document.isObject() ? document.object() : QJsonObject();
    QJsonObject outcome;
    try {
        outcome = handle(request, system);
    } catch (const std::exception &failure) {
        outcome = errorResult(describeError(failure));
    }
    return compactJson(outcome);
}

int runHelperMode(DesktopSystem &system, int inputFd, int outputFd)
{
    QString failure;
    const auto input = readAll(inputFd, failure);
    writeAll(outputFd, failure.isEmpty() ? answer(input, system) : compactJson(errorResult(failure)));
    return 0;
}

} // namespace DesktopControl
