#include "DesktopControl/SyntheticInput.h"

#include "Core/Json.h"
#include "DesktopControl/HelperMode.h"
#include "DesktopControl/WindowCapture.h"

#include <QHash>
#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace DesktopControl {

namespace {
constexpr auto settleAfterFocus = 180ms;
constexpr qsizetype longestText = 8000;
constexpr qsizetype chunkUnits = 32;
constexpr qint64 farthestScroll = 600;
// A frame the caller saw counts as this window's while each side is less than this many points off.
constexpr double frameTolerance = 2;

const QStringList inputActions = {QStringLiteral("click"), QStringLiteral("type"), QStringLiteral("key"),
                                  QStringLiteral("scroll")};

QString notFocusedMessage()
{
    return QStringLiteral("Codex could not be focused. Try again.");
}

void requireFrontmost(DesktopSystem &system, qint64 pid)
{
    const auto frontmost = system.frontmostPid();
    if (!frontmost || *frontmost != pid)
        throw error(notFocusedMessage());
}

void click(const QJsonObject &request, DesktopSystem &system, const QRectF &frame)
{
    const auto nx = numberArgument(request, u"nx");
    const auto ny = numberArgument(request, u"ny");
    const auto inUnit = [](std::optional<double> value) { return value && *value >= 0 && *value <= 1; };
    if (!inUnit(nx) || !inUnit(ny))
        throw error(QStringLiteral("Invalid click location"));
    const auto x = numberArgument(request, u"x");
    const auto y = numberArgument(request, u"y");
    const auto width = numberArgument(request, u"width");
    const auto height = numberArgument(request, u"height");
    if (x && y && width && height) {
        const auto near = [](double seen, double now) { return std::abs(seen - now) < frameTolerance; };
        if (!near(*x, frame.x()) || !near(*y, frame.y()) || !near(*width, frame.width()) ||
            !near(*height, frame.height()))
            throw error(QStringLiteral("The Codex window moved. Refresh the view before clicking."));
    }
    system.click({frame.x() + *nx * frame.width(), frame.y() + *ny * frame.height()});
}

void scroll(const QJsonObject &request, DesktopSystem &system, const QRectF &frame)
{
    const auto dy = std::clamp(integerArgument(request, u"dy").value_or(0), -farthestScroll, farthestScroll);
    system.scroll(frame.center(), int(dy));
}

void type(const QJsonObject &request, DesktopSystem &system, qint64 pid)
{
    const auto text = jsonString(request, u"text").value_or(QString());
    if (text.size() > longestText)
        throw error(QStringLiteral("Enter up to 8,000 characters at a time."));
    // Each piece goes only where the previous one went: a window that took the focus meanwhile gets nothing.
    for (const auto &chunk : typingChunks(text)) {
        requireFrontmost(system, pid);
        system.typeText(chunk);
    }
}

void key(const QJsonObject &request, DesktopSystem &system)
{
    const auto name = jsonString(request, u"key");
    const auto found = name ? keyCodes().constFind(*name) : keyCodes().constEnd();
    if (found == keyCodes().constEnd())
        throw error(QStringLiteral("Unsupported key"));
    system.pressKey(*found);
}
} // namespace

const QHash<QString, DesktopSystem::Key> &keyCodes()
{
    using Key = DesktopSystem::Key;
    static const QHash<QString, Key> codes = {{QStringLiteral("Select all"), Key::SelectAll},
                                              {QStringLiteral("Return"), Key::Return},
                                              {QStringLiteral("Tab"), Key::Tab},
                                              {QStringLiteral("Escape"), Key::Escape},
                                              {QStringLiteral("Delete"), Key::Delete},
                                              {QStringLiteral("Up"), Key::Up},
                                              {QStringLiteral("Down"), Key::Down},
                                              {QStringLiteral("Left"), Key::Left},
                                              {QStringLiteral("Right"), Key::Right}};
    return codes;
}

bool isInputAction(const QString &action)
{
    return inputActions.contains(action);
}

QString unknownActionMessage()
{
    return QStringLiteral("Unknown Codex control action");
}

QStringList typingChunks(const QString &text)
{
    QStringList chunks;
    qsizetype start = 0;
    while (start < text.size()) {
        auto length = std::min(chunkUnits, text.size() - start);
        if (start + length < text.size() && text.at(start + length - 1).isHighSurrogate() &&
            text.at(start + length).isLowSurrogate())
            --length;
        chunks.append(text.mid(start, length));
        start += length;
    }
    return chunks;
}

QJsonObject performInput(const QJsonObject &request, DesktopSystem &system, const DesktopWindow &window)
{
    if (!system.optedIn())
        throw error(QStringLiteral("Allow desktop control of this computer in Quillmar to click and type into Codex."));
    const auto current = system.desktopApplication();
    if (!current)
        throw error(QStringLiteral("Codex is not running."));
    system.activate(current->pid);
    system.raise(window);
    system.pause(settleAfterFocus);
    requireFrontmost(system, current->pid);

    const auto action = jsonString(request, u"action").value_or(QString());
    if (action == QLatin1String("click"))
        click(request, system, window.frame);
    else if (action == QLatin1String("type"))
        type(request, system, current->pid);
    else if (action == QLatin1String("key"))
        key(request, system);
    else if (action == QLatin1String("scroll"))
        scroll(request, system, window.frame);
    else
        throw error(unknownActionMessage());
    return {{QStringLiteral("ok"), true}};
}

} // namespace DesktopControl
