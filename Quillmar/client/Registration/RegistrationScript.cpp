#include "Registration/RegistrationScript.h"

#include "IOSInstalls/MobileInstallError.h"
#include "Platform/AppResources.h"
#include "Registration/RegistrationService.h"

#include <QCoro/QCoroProcess>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

namespace RegistrationScript {
namespace {
QString &scriptOverride()
{
    static QString path;
    return path;
}
} // namespace

void setScriptOverride(const QString &path)
{
    scriptOverride() = path;
}

bool isSafeUdid(const QString &udid)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9-]{23,39}$"));
    return form.match(udid).hasMatch();
}

QCoro::Task<Run> run(RegistrationSettings settings, QString ipa, QString udid, QString destination)
{
    const QString script =
        scriptOverride().isEmpty() ? AppResources::find(QString::fromLatin1(scriptName)) : scriptOverride();
    if (script.isEmpty() || !QFileInfo(script).isFile())
        throw MobileInstallError(QStringLiteral("The bundled IPA validator is missing."));
    if (!isSafeUdid(udid))
        throw MobileInstallError(QStringLiteral("This iPhone\u2019s hardware ID is not in a form that can be checked."));

    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QUILLMAR_REGISTRATION_TRUST_ANCHOR"), settings.trustAnchor);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Isolated mode: no inherited PYTHONPATH or user site can put other code in front of the script's.
    process.setProgram(settings.python);
    process.setArguments({QStringLiteral("-I"), QStringLiteral("-B"), script, QStringLiteral("--ipa"), ipa,
                          QStringLiteral("--udid"), udid, QStringLiteral("--destination"), destination});
    auto coro = qCoro(process);
    if (!co_await coro.start()) {
        throw QuillmarError(QStringLiteral("QProcess"), int(process.error()), process.errorString());
    }
    QByteArray output;
    bool overflow = false;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        const auto chunk = process.readAllStandardOutput();
        if (output.size() + chunk.size() > outputLimit)
            overflow = true;
        else
            output += chunk;
    });
    const bool finished = co_await coro.waitForFinished(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
        throw MobileInstallError(QStringLiteral("The signed build check took longer than 10 minutes and was stopped."));
    }
    if (!overflow) {
        const auto rest = process.readAllStandardOutput();
        if (output.size() + rest.size() > outputLimit)
            overflow = true;
        else
            output += rest;
    }
    Run result;
    result.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (!overflow) {
        const auto document = QJsonDocument::fromJson(output.trimmed());
        if (document.isObject())
            result.output = document.object();
    }
    co_return result;
}

} // namespace RegistrationScript
