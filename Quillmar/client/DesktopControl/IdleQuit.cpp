#include "DesktopControl/IdleQuit.h"

#include "DesktopControl/HelperMode.h"
#include "DesktopControl/QuitPopup.h"
#include "DesktopControl/WindowCapture.h"
#include "Platform/DesktopSystem.h"

using namespace std::chrono_literals;

namespace DesktopControl {

namespace {
constexpr auto messagingTimeout = 2000ms;
constexpr auto inspectionTime = 6s;
constexpr int elementBudget = 20000;
const QStringList workControlWords = {QStringLiteral("stop"), QStringLiteral("interrupt"),
                                      QStringLiteral("cancel run")};

QJsonObject busy(const QString &message)
{
    return {{QStringLiteral("running"), true}, {QStringLiteral("idle"), false}, {QStringLiteral("message"), message}};
}

QString text(DesktopSystem &system, const AccessibleElement &element, const QString &name)
{
    const auto value = system.attribute(element, name);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool isWorkControl(DesktopSystem &system, const AccessibleElement &button)
{
    QStringList labels;
    for (const auto &name : {QStringLiteral("AXTitle"), QStringLiteral("AXDescription"), QStringLiteral("AXHelp")}) {
        const auto value = system.attribute(button, name);
        if (value.typeId() == QMetaType::QString)
            labels.append(value.toString());
    }
    const auto joined = labels.join(QLatin1Char(' ')).toLower();
    return std::any_of(workControlWords.begin(), workControlWords.end(),
                       [&](const QString &word) { return joined.contains(word); });
}
} // namespace

QJsonObject idleStatus(DesktopSystem &system)
{
    const auto application = system.desktopApplication();
    if (!application)
        return {{QStringLiteral("running"), false}, {QStringLiteral("idle"), true}};
    if (!accessibilityAllowed(system))
        return busy(QStringLiteral("Desktop control permission is required to verify Codex is idle."));
    system.setMessagingTimeout(messagingTimeout);
    const auto windows = system.accessibleWindows(application->pid);
    if (!windows || windows->isEmpty())
        return busy(QStringLiteral("Codex windows cannot be inspected; keeping it open."));

    const auto deadline = system.now() + inspectionTime;
    int count = 0;
    bool composerSeen = false;
    for (auto stack = *windows; !stack.isEmpty();) {
        const auto element = stack.takeLast();
        if (count >= elementBudget || system.now() > deadline)
            return busy(QStringLiteral("Codex activity inspection was incomplete."));
        const auto role = text(system, element, QStringLiteral("AXRole"));
        if (role == QLatin1String("AXSheet") ||
            text(system, element, QStringLiteral("AXSubrole")) == QLatin1String("AXDialog"))
            return busy(QStringLiteral("Codex has a dialog or approval open; keeping it open."));
        if (role == QLatin1String("AXTextArea") || role == QLatin1String("AXTextField"))
            composerSeen = true;
        if (role == QLatin1String("AXButton") && isWorkControl(system, element))
            return busy(QStringLiteral("Codex has active work controls; keeping it open."));
        ++count;
        stack.append(system.attribute(element, QStringLiteral("AXChildren")).value<QList<AccessibleElement>>());
    }
    return {{QStringLiteral("running"), true},
            {QStringLiteral("pid"), application->pid},
            {QStringLiteral("idle"), composerSeen},
            {QStringLiteral("message"), composerSeen
                                            ? QStringLiteral("Desktop UI appears idle")
                                            : QStringLiteral("Codex composer is not inspectable; keeping it open.")}};
}

QJsonObject quitIdle(const QJsonObject &request, DesktopSystem &system)
{
    const auto status = idleStatus(system);
    if (!status.value(QStringLiteral("running")).toBool())
        return {{QStringLiteral("closed"), true}};
    const auto pid = integerArgument(status, u"pid");
    const auto expectedPid = integerArgument(request, u"expectedPid");
    const bool idle = status.value(QStringLiteral("idle")).toBool();
    const auto processChanged = [] {
        return QJsonObject{{QStringLiteral("closed"), false},
                           {QStringLiteral("message"), QStringLiteral("Codex process changed; keeping it open.")}};
    };
    if (idle && pid && expectedPid && *pid != *expectedPid)
        return processChanged();
    if (idle && pid && expectedPid) {
        verifyWriterProof(request);
        const auto application = system.desktopApplication();
        if (!application || application->pid != *expectedPid)
            return processChanged();
        const auto waiting = [](const QString &message) {
            return QJsonObject{{QStringLiteral("closed"), false},
                               {QStringLiteral("quitRequested"), true},
                               {QStringLiteral("message"), message}};
        };
        if (!system.requestQuit(application->pid))
            return waiting(QStringLiteral("Codex declined the normal quit request. Check for a popup."));
        if (waitForTermination(system, application->pid))
            return {{QStringLiteral("closed"), true}};
        return waiting(QStringLiteral("Waiting for Codex to finish quitting; no force quit was used."));
    }
    const auto message = status.value(QStringLiteral("message"));
    return {{QStringLiteral("closed"), false},
            {QStringLiteral("message"),
             message.isString() ? message.toString() : QStringLiteral("Codex activity changed.")}};
}

} // namespace DesktopControl
