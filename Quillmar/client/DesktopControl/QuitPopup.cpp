#include "DesktopControl/QuitPopup.h"

#include "Core/Json.h"
#include "DesktopControl/HelperMode.h"
#include "DesktopControl/WindowCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace DesktopControl {

namespace {
constexpr qsizetype longestPopupText = 20000;
constexpr qsizetype mostButtons = 8;
constexpr int examinationBudget = 20000;
constexpr auto inspectionTime = 5s;
constexpr auto messagingTimeout = 1000ms;
constexpr int terminationChecks = 40;
constexpr auto terminationPause = 100ms;
constexpr double modifiedTolerance = 0.00001;

QString incompleteMessage()
{
    return QStringLiteral("Quit popup inspection was incomplete.");
}

QString noPopupMessage()
{
    return QStringLiteral(
        "ChatGPT/Codex remains open, but no inspectable quit popup was found. Review the computer directly.");
}

QString activityChangedMessage()
{
    return QStringLiteral("Codex activity changed; keeping it open.");
}

QList<AccessibleElement> children(DesktopSystem &system, const AccessibleElement &element)
{
    return system.attribute(element, QStringLiteral("AXChildren")).value<QList<AccessibleElement>>();
}

std::optional<QString> textAttribute(DesktopSystem &system, const AccessibleElement &element, const QString &name)
{
    const auto value = system.attribute(element, name);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

bool flagAttribute(DesktopSystem &system, const AccessibleElement &element, const QString &name)
{
    const auto value = system.attribute(element, name);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// One budget of examinations and one deadline for both walks of an inspection.
class Examinations
{
public:
    explicit Examinations(DesktopSystem &system) : m_system(system), m_deadline(system.now() + inspectionTime) {}

    void count()
    {
        if (m_count + 1 >= examinationBudget || m_system.now() >= m_deadline)
            throw error(incompleteMessage());
        ++m_count;
    }

private:
    DesktopSystem &m_system;
    std::chrono::steady_clock::time_point m_deadline;
    int m_count = 0;
};

bool isPopup(DesktopSystem &system, const AccessibleElement &element)
{
    const auto role = textAttribute(system, element, QStringLiteral("AXRole")).value_or(QString());
    const auto subrole = textAttribute(system, element, QStringLiteral("AXSubrole")).value_or(QString());
    return role == QLatin1String("AXSheet") || subrole == QLatin1String("AXDialog") ||
           subrole == QLatin1String("AXSystemDialog") ||
           (role == QLatin1String("AXWindow") && flagAttribute(system, element, QStringLiteral("AXModal")));
}

QString tokenOf(const QJsonObject &fingerprinted)
{
    // Qt writes an object's keys in sorted order, so the same description always gives the same text.
    const auto digest = QCryptographicHash::hash(compactJson(fingerprinted), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

// The session file's size and modification time, read from the resolved path that was checked.
struct FileStamp
{
    quint64 size = 0;
    double modified = 0;
};

FileStamp stampOf(const QString &path)
{
    struct stat attributes
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &attributes) != 0)
        throw QuillmarError(QStringLiteral("POSIX"), errno,
                            QStringLiteral("The file “%1” couldn’t be read: %2")
                                .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(strerror(errno))));
    return {quint64(attributes.st_size), double(attributes.st_mtim.tv_sec) + attributes.st_mtim.tv_nsec / 1e9};
}
} // namespace

std::optional<QuitPopup> inspectQuitPopup(DesktopSystem &system, const DesktopApplication &application)
{
    if (!accessibilityAllowed(system))
        throw error(QStringLiteral("Desktop control permission is required to review the quit popup."));
    system.setMessagingTimeout(messagingTimeout);
    const auto windows = system.accessibleWindows(application.pid);
    if (!windows)
        throw error(QStringLiteral("ChatGPT/Codex windows cannot be inspected."));

    Examinations examinations(system);
    std::optional<AccessibleElement> popup;
    for (auto stack = *windows; !stack.isEmpty() && !popup;) {
        const auto element = stack.takeLast();
        examinations.count();
        if (isPopup(system, element))
            popup = element;
        else
            stack.append(children(system, element));
    }
    if (!popup)
        return std::nullopt;

    const auto title =
        textAttribute(system, *popup, QStringLiteral("AXTitle")).value_or(QStringLiteral("ChatGPT/Codex popup"));
    QStringList texts;
    QStringList labels;
    QList<AccessibleElement> buttons;
    bool requiresMac = false;
    for (QList<AccessibleElement> stack{*popup}; !stack.isEmpty();) {
        const auto element = stack.takeLast();
        examinations.count();
        const auto role = textAttribute(system, element, QStringLiteral("AXRole")).value_or(QString());
        if (role == QLatin1String("AXStaticText")) {
            auto text = textAttribute(system, element, QStringLiteral("AXValue"));
            if (!text)
                text = textAttribute(system, element, QStringLiteral("AXTitle"));
            if (text && !text->isEmpty() && !texts.contains(*text))
                texts.append(*text);
        } else if (role == QLatin1String("AXTextField") || role == QLatin1String("AXTextArea")) {
            requiresMac = true;
        } else if (role == QLatin1String("AXButton") && flagAttribute(system, element, QStringLiteral("AXEnabled"))) {
            auto label = textAttribute(system, element, QStringLiteral("AXTitle"));
            if (!label)
                label = textAttribute(system, element, QStringLiteral("AXDescription"));
            if (label && !label->isEmpty()) {
                labels.append(*label);
                buttons.append(element);
            }
        }
        stack.append(children(system, element));
    }
    if (texts.join(QString()).size() > longestPopupText || buttons.size() > mostButtons)
        throw error(QStringLiteral("This popup must be reviewed directly on the computer."));
    if (requiresMac) {
        labels.clear();
        buttons.clear();
    }
    QJsonObject description{{QStringLiteral("buttons"), QJsonArray::fromStringList(labels)},
                            {QStringLiteral("pid"), application.pid},
                            {QStringLiteral("requiresMac"), requiresMac},
                            {QStringLiteral("text"), texts.join(QLatin1Char('\n'))},
                            {QStringLiteral("title"), title}};
    description.insert(QStringLiteral("token"), tokenOf(description));
    return QuitPopup{description, buttons};
}

void verifyWriterProof(const QJsonObject &request)
{
    const auto files = jsonArray(request, u"files");
    const auto entries = jsonObjects(request, u"files");
    if (!files || files->isEmpty() || entries.size() != files->size())
        throw error(QStringLiteral("Desktop writer proof is missing."));
    const auto sessions = QFileInfo(QDir::home().filePath(QStringLiteral(".codex/sessions"))).canonicalFilePath();
    const auto root = sessions + QLatin1Char('/');
    for (const auto &entry : entries) {
        const auto path = jsonString(entry, u"path");
        const auto size = jsonDouble(entry, u"size");
        const auto modified = jsonDouble(entry, u"modified");
        // The path is resolved once: the file that was checked to lie in the sessions folder is the one measured.
        const auto resolved = path ? QFileInfo(*path).canonicalFilePath() : QString();
        if (!path || !size || !modified || sessions.isEmpty() || resolved.isEmpty() || !resolved.startsWith(root))
            throw error(QStringLiteral("Invalid desktop writer proof."));
        const auto stamp = stampOf(resolved);
        if (*size < 0 || *size >= 18446744073709551616.0 || stamp.size != quint64(*size) ||
            std::abs(stamp.modified - *modified) >= modifiedTolerance)
            throw error(activityChangedMessage());
    }
}

bool waitForTermination(DesktopSystem &system, qint64 pid)
{
    if (!system.isRunning(pid))
        return true;
    for (int pause = 1; pause <= terminationChecks; ++pause) {
        system.pause(terminationPause);
        if (pause < terminationChecks && !system.isRunning(pid))
            return true;
    }
    return false;
}

QJsonObject handleQuitDialog(const QJsonObject &request, bool confirm, DesktopSystem &system)
{
    const auto application = system.desktopApplication();
    if (!application)
        return {{QStringLiteral("closed"), true}};
    if (integerArgument(request, u"expectedPid") != application->pid)
        throw error(QStringLiteral("ChatGPT/Codex restarted. Review a new close request."));
    const auto popup = inspectQuitPopup(system, *application);
    if (!popup)
        return {{QStringLiteral("closed"), false}, {QStringLiteral("message"), noPopupMessage()}};
    if (!confirm)
        return {{QStringLiteral("closed"), false}, {QStringLiteral("dialog"), popup->description}};

    const auto token = jsonString(request, u"dialogToken");
    const auto index = integerArgument(request, u"buttonIndex");
    if (!token || *token != popup->description.value(QStringLiteral("token")).toString() || !index || *index < 0 ||
        *index >= popup->buttons.size())
        throw error(QStringLiteral("The popup changed. No button was pressed. Review the refreshed popup."));
    verifyWriterProof(request);
    if (!system.perform(popup->buttons.at(*index), QStringLiteral("AXPress")))
        throw error(QStringLiteral("The confirmed popup button could not be pressed."));
    return {{QStringLiteral("closed"), waitForTermination(system, application->pid)},
            {QStringLiteral("pressed"), true}};
}

} // namespace DesktopControl
