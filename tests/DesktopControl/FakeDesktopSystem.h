#pragma once

#include "Platform/DesktopSystem.h"

#include <QHash>
#include <QStringList>
#include <QUrl>
#include <functional>

// A scripted desktop: the application, its windows and accessible tree are what the test says; every
// change the actions make to the desktop is written to `events`, and time moves only when they wait.
class FakeDesktopSystem : public DesktopSystem
{
public:
    struct Node
    {
        QVariantHash attributes;
        QStringList children;
    };

    // Permissions and session.
    bool allowed = true;
    bool x11 = true;
    bool bus = true;

    std::optional<DesktopApplication> application = DesktopApplication{4242, QStringLiteral("/opt/codex")};
    QList<DesktopWindow> windowList;
    // The process that holds the focus; activating the application gives it the focus unless another keeps it.
    std::optional<qint64> frontmost;
    bool focusHeldElsewhere = false;

    // Quitting: whether a request is accepted, and after how many pauses the process has ended.
    bool quitAccepted = true;
    int pausesUntilGone = 0;
    bool quitRequested = false;

    // The accessible tree: nodes by path; the application's windows are the paths in `accessibleRoots`.
    QHash<QString, Node> nodes;
    std::optional<QStringList> accessibleRoots = QStringList{};
    bool pressFails = false;
    // Time each attribute read takes, for deadlines.
    std::chrono::milliseconds readTime{0};
    // Objects whose reads go unanswered, as calls that time out, and how many did.
    QStringList unansweredPaths;
    quint64 unanswered = 0;

    // The focused window and control of the application, as paths of `nodes`.
    std::optional<QString> focusedWindowPath;
    std::optional<QString> focusedElementPath;
    // Writes that the application refuses, by attribute name; a hook run after every accepted write.
    QStringList refusedWrites;
    std::function<void(const QString &path, const QString &name)> afterWrite;
    // Links: whether a handler opens them. Terminal: the process it starts, and whether it still runs.
    bool linkOpens = true;
    std::optional<qint64> terminalPid = 777;
    bool terminalAlive = true;
    // Runs at every pause, so the desktop can change while an action waits.
    std::function<void()> onPause;

    QStringList events;
    QList<QSize> captureSizes;
    std::chrono::milliseconds messagingTimeout{0};
    std::chrono::steady_clock::time_point clock{};

    static DesktopWindow window(quint32 id, const QString &title, QRectF frame) { return {id, title, frame, true}; }

    QString addNode(const QString &path, QVariantHash attributes, const QStringList &children = {})
    {
        nodes.insert(path, {std::move(attributes), children});
        return path;
    }
    static AccessibleElement element(const QString &path) { return {QStringLiteral(":1.5"), path}; }

    bool optedIn() const override { return allowed; }
    bool hasX11Session() const override { return x11; }
    bool accessibilityBusAnswers() override { return bus; }

    std::optional<DesktopApplication> desktopApplication() override { return application; }
    bool isRunning(qint64 pid) override { return application && application->pid == pid; }
    bool requestQuit(qint64 pid) override
    {
        events << QStringLiteral("quit %1").arg(pid);
        quitRequested = true;
        if (quitAccepted && pausesUntilGone == 0)
            application.reset();
        return quitAccepted;
    }

    QList<DesktopWindow> windows(qint64) override { return windowList; }
    void bringForward(qint64 pid) override { events << QStringLiteral("bringForward %1").arg(pid); }
    void activate(qint64 pid) override
    {
        events << QStringLiteral("activate %1").arg(pid);
        if (!focusHeldElsewhere)
            frontmost = pid;
    }
    void raise(const DesktopWindow &window) override { events << QStringLiteral("raise %1").arg(window.id); }
    std::optional<qint64> frontmostPid() override { return frontmost; }
    QImage capture(const DesktopWindow &, QSize size) override
    {
        captureSizes << size;
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return image;
    }

    void click(QPointF point) override { events << QStringLiteral("click %1,%2").arg(point.x()).arg(point.y()); }
    void scroll(QPointF point, int dy) override
    {
        events << QStringLiteral("scroll %1 at %2,%3").arg(dy).arg(point.x()).arg(point.y());
    }
    bool typeText(const QString &text) override
    {
        events << QStringLiteral("type ") + text;
        return true;
    }
    void pressKey(Key key) override { events << QStringLiteral("key %1").arg(int(key)); }

    void setMessagingTimeout(std::chrono::milliseconds timeout) override { messagingTimeout = timeout; }
    std::optional<QList<AccessibleElement>> accessibleWindows(qint64) override
    {
        if (!accessibleRoots)
            return std::nullopt;
        return elements(*accessibleRoots);
    }
    QVariant attribute(const AccessibleElement &element, const QString &name) override
    {
        clock += readTime;
        if (unansweredPaths.contains(element.path)) {
            ++unanswered;
            return {};
        }
        const auto found = nodes.constFind(element.path);
        if (found == nodes.constEnd())
            return {};
        if (name == QLatin1String("AXChildren"))
            return QVariant::fromValue(elements(found->children));
        return found->attributes.value(name);
    }
    quint64 unansweredCalls() const override { return unanswered; }
    bool perform(const AccessibleElement &element, const QString &action) override
    {
        events << action + QLatin1Char(' ') + element.path;
        return !pressFails;
    }

    std::optional<AccessibleElement> focusedWindow(qint64) override
    {
        return focusedWindowPath ? std::optional(element(*focusedWindowPath)) : std::nullopt;
    }
    std::optional<AccessibleElement> focusedElement(qint64) override
    {
        return focusedElementPath ? std::optional(element(*focusedElementPath)) : std::nullopt;
    }
    bool setAttribute(const AccessibleElement &target, const QString &name, const QVariant &value) override
    {
        if (refusedWrites.contains(name) || !nodes.contains(target.path))
            return false;
        events << QStringLiteral("set %1 %2").arg(name, target.path);
        nodes[target.path].attributes.insert(name, value);
        if (name == QLatin1String("AXFocused") && value.toBool())
            focusedElementPath = target.path;
        if (afterWrite)
            afterWrite(target.path, name);
        return true;
    }
    bool openLink(const QUrl &link) override
    {
        events << QStringLiteral("open ") + link.toString();
        return linkOpens;
    }
    std::optional<qint64> startInTerminal(const QString &program, const QStringList &arguments) override
    {
        events << QStringLiteral("terminal ") + (QStringList{program} + arguments).join(QLatin1Char('|'));
        return terminalPid;
    }
    bool processAlive(qint64 pid) override { return terminalPid && pid == *terminalPid && terminalAlive; }

    std::chrono::steady_clock::time_point now() override { return clock; }
    void pause(std::chrono::milliseconds duration) override
    {
        clock += duration;
        if (onPause)
            onPause();
        if (quitRequested && quitAccepted && pausesUntilGone > 0 && --pausesUntilGone == 0)
            application.reset();
    }

private:
    static QList<AccessibleElement> elements(const QStringList &paths)
    {
        QList<AccessibleElement> list;
        for (const auto &path : paths)
            list << element(path);
        return list;
    }
};
