#include "IOSInstalls/DeviceToolRunner.h"

#include "Core/Async.h"
#include "IOSInstalls/MobileInstallError.h"
#include "Platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUuid>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

using namespace std::chrono_literals;

namespace DeviceToolRunner {

namespace {
// A tool's log is read for its failure words only; more than this is not needed and not trusted.
constexpr qint64 logLimit = 1 << 20;
// How long past its time-out a tool may keep running before the runner ends it.
constexpr auto guardGrace = 10s;

QuillmarError fileError(const QString &what, const QString &path, int error)
{
    return QuillmarError(
        QStringLiteral("DeviceTools"), error,
        QStringLiteral("Could not %1 %2: %3.").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// Removes the run's working folder however the run ends.
struct WorkingFolder
{
    QString path;
    ~WorkingFolder()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

struct RunState
{
    AsyncEvent ended;
    bool finished = false;
    bool timedOut = false;
};

QCoro::Task<void> guard(QPointer<Clock> clock, std::chrono::milliseconds after, CancellationToken token,
                        QPointer<QProcess> process, std::shared_ptr<RunState> state)
{
    co_await requireAlive(clock)->sleep(after, token);
    if (process && !state->finished) {
        state->timedOut = true;
        process->kill();
    }
}
} // namespace

QString toolsFolder()
{
    const auto configured = qEnvironmentVariable("QUILLMAR_DEVICE_TOOLS");
    return configured.isEmpty() ? QStringLiteral("/usr/bin") : configured;
}

QString toolPath(const QString &tool)
{
    // Our own tools come with the program, beside it.
    if (tool.startsWith(u"quillmar-") && qEnvironmentVariableIsEmpty("QUILLMAR_DEVICE_TOOLS"))
        return QDir(QCoreApplication::applicationDirPath()).filePath(tool);
    return QDir(toolsFolder()).filePath(tool);
}

QCoro::Task<DeviceToolRun> execute(QString tool, QStringList arguments, int timeoutSeconds, QPointer<Clock> clock)
{
    WorkingFolder folder;
    const auto path = QDir(QDir::tempPath())
                          .filePath(QStringLiteral("Quillmar-device-") +
                                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!AppPaths::makePrivateFolder(path))
        throw fileError(QStringLiteral("create the folder"), path, errno);
    folder.path = path;
    const auto logPath = QDir(path).filePath(QStringLiteral("output.log"));
    {
        QFile log(logPath);
        if (!log.open(QIODevice::WriteOnly))
            throw QuillmarError(QStringLiteral("DeviceTools"), 2,
                                QStringLiteral("Could not open %1: %2.").arg(logPath, log.errorString()));
    }

    const auto program = toolPath(tool);
    std::shared_ptr<QProcess> process(new QProcess, [](QProcess *p) {
        p->disconnect();
        if (p->state() != QProcess::NotRunning) {
            p->kill();
        }
        p->deleteLater();
    });
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(logPath, QIODevice::Truncate);

    auto state = std::make_shared<RunState>();
    QObject::connect(process.get(), &QProcess::finished, process.get(), [state] {
        state->finished = true;
        state->ended.fire();
    });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [state](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            state->ended.fire();
    });
    process->start();
    CancellationToken stopGuard;
    detach(guard(clock, std::chrono::seconds(timeoutSeconds) + guardGrace, stopGuard, process.get(), state));
    co_await state->ended;
    stopGuard.cancel();

    if (!state->finished)
        throw QuillmarError(QStringLiteral("DeviceTools"), 3,
                            QStringLiteral("Could not start %1: %2.").arg(program, process->errorString()));
    if (state->timedOut)
        throw MobileInstallError(genericFailure());

    DeviceToolRun run;
    run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    QFile log(logPath);
    if (log.open(QIODevice::ReadOnly))
        run.log = QString::fromUtf8(log.read(logLimit));
    co_return run;
}

bool succeeded(const DeviceToolRun &run, const QJsonObject *result)
{
    if (run.exitCode != 0)
        return false;
    if (!result)
        return true;
    const auto info = result->value(QStringLiteral("info"));
    return info.isObject() && info.toObject().value(QStringLiteral("outcome")) == QStringLiteral("success");
}

void requireSuccess(const DeviceToolRun &run, const QJsonObject *result)
{
    if (!succeeded(run, result))
        throw MobileInstallError(describeToolFailure(run.log));
}

QString genericFailure()
{
    return QStringLiteral("Could not complete the device operation. Unlock the device, connect it by USB or "
                          "supported Wi-Fi, and check that it trusts this computer. Then refresh and try again.");
}

QString describeToolFailure(const QString &log)
{
    static const auto tools = QStringLiteral(
        "This computer needs its iPhone and iPad device tools (libimobiledevice). Install them, then try again.");
    static const auto signing = QStringLiteral("Apple could not verify this build for the device. Its signing "
                                               "profile must include this iPhone or iPad. Rebuild it for the "
                                               "paired device.");
    static const auto developerMode = QStringLiteral("Turn on Developer Mode on the iPhone or iPad, then try again.");
    static const auto unlock = QStringLiteral("Unlock the device, keep it awake, and try again.");
    static const auto license =
        QStringLiteral("Accept the device tools' license and first-launch setup, then try again.");
    struct Row
    {
        const char *contains;
        const QString *message;
    };
    static const std::array<Row, 12> rows{{
        {"unable to find utility", &tools},
        {"requires xcode", &tools},
        {"invalid active developer path", &tools},
        {"provision", &signing},
        {"valid signing", &signing},
        {"signature", &signing},
        {"applicationverificationfailed", &signing},
        {"developer mode", &developerMode},
        {"locked", &unlock},
        {"unlock", &unlock},
        {"passcode", &unlock},
        {"license", &license},
    }};
    const auto lowered = log.toLower();
    for (const auto &row : rows) {
        if (lowered.contains(QLatin1StringView(row.contains)))
            return *row.message;
    }
    return genericFailure();
}

bool isWirelessIdentifier(const QString &identifier)
{
    static const QRegularExpression shape(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9-]{7,79}\\z"));
    return shape.match(identifier).hasMatch();
}

} // namespace DeviceToolRunner
