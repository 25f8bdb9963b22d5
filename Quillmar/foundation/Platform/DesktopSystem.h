#pragma once

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <optional>

// The owner's choice on desktop control of this computer ("desktop-control-allowed"). Allowing also switches
// the desktop's accessibility on, which applications need to publish their controls.
bool desktopControlAllowed();
void setDesktopControlAllowed(bool allowed);

// Whether the desktop names an application for links of the scheme (xdg-mime).
bool hasSchemeHandler(const QString &scheme);

// The desktop application that desktop control works on: its process and the folder its program lies in.
struct DesktopApplication
{
    qint64 pid = 0;
    // The folder of the running program; empty when it cannot be read.
    QString contentsPath;
};

// One top-level window of the desktop application, as the window system lists it.
struct DesktopWindow
{
    quint32 id = 0;
    std::optional<QString> title;
    // The client area in root coordinates; one point is one pixel.
    QRectF frame;
    // Only a normal window, shown or iconified, is a place to work in.
    bool normal = true;
};

// An accessible object of another process; two refer to the same object when bus name and path agree.
struct AccessibleElement
{
    QString bus;
    QString path;

    bool operator==(const AccessibleElement &) const = default;
};
Q_DECLARE_METATYPE(AccessibleElement)
Q_DECLARE_METATYPE(QList<AccessibleElement>)

// What desktop control needs of the window system, the input devices and the accessibility bus. The X11
// implementation serves the program; tests put a scripted desktop in its place. Accessible attributes are
// read by the names the desktop-control rules use ("AXRole", "AXTitle", ...): a text as QString, a link as
// QUrl, a flag as bool, children and windows as QList<AccessibleElement>; an unreadable one as an invalid
// QVariant.
class DesktopSystem
{
public:
    enum class Key
    {
        SelectAll,
        Return,
        Tab,
        Escape,
        Delete,
        Up,
        Down,
        Left,
        Right
    };

    virtual ~DesktopSystem() = default;

    // The owner's opt-in to desktop control of this computer.
    virtual bool optedIn() const = 0;
    // Capture and input work only in an X11 session.
    virtual bool hasX11Session() const = 0;
    // Whether the accessibility bus answers.
    virtual bool accessibilityBusAnswers() = 0;

    // The running desktop application, looked up afresh on every call.
    virtual std::optional<DesktopApplication> desktopApplication() = 0;
    virtual bool isRunning(qint64 pid) = 0;
    // Asks the application to close its windows as a user would; false when it offers no way to be asked.
    virtual bool requestQuit(qint64 pid) = 0;

    // The application's top-level windows; throws QuillmarError when the window system cannot list them.
    virtual QList<DesktopWindow> windows(qint64 pid) = 0;
    // Restores its iconified windows, raises them and gives it the focus.
    virtual void bringForward(qint64 pid) = 0;
    virtual void activate(qint64 pid) = 0;
    virtual void raise(const DesktopWindow &window) = 0;
    // The process owning the window that holds the keyboard focus.
    virtual std::optional<qint64> frontmostPid() = 0;
    // The window's pixels scaled to `size`, with the pointer drawn in; throws QuillmarError on failure.
    virtual QImage capture(const DesktopWindow &window, QSize size) = 0;

    virtual void click(QPointF point) = 0;
    // Moves the pointer to `point` and turns the wheel by `dy` pixels, positive upwards.
    virtual void scroll(QPointF point, int dy) = 0;
    // Types the text as it is; false when some of it could not be sent.
    virtual bool typeText(const QString &text) = 0;
    virtual void pressKey(Key key) = 0;

    // The longest time one accessibility call may wait for the application.
    virtual void setMessagingTimeout(std::chrono::milliseconds timeout) = 0;
    // The application's accessible windows ("AXWindows"), or nothing when they cannot be read.
    virtual std::optional<QList<AccessibleElement>> accessibleWindows(qint64 pid) = 0;
    virtual QVariant attribute(const AccessibleElement &element, const QString &name) = 0;
    // How many accessibility calls so far got no answer in time, or lost the bus. A walk during which this
    // grew may have missed objects, so it proves nothing is unique.
    virtual quint64 unansweredCalls() const { return 0; }
    // "AXPress"; false when the application reports an error.
    virtual bool perform(const AccessibleElement &element, const QString &action) = 0;

    // Whether this process may read and drive the desktop application's controls: the owner's opt-in and
    // an accessibility bus that answers.
    virtual bool accessibilityTrusted() { return optedIn() && accessibilityBusAnswers(); }
    // The application's focused window ("AXFocusedWindow") and focused control ("AXFocusedUIElement").
    virtual std::optional<AccessibleElement> focusedWindow(qint64 pid) = 0;
    virtual std::optional<AccessibleElement> focusedElement(qint64 pid) = 0;
    // Writes "AXValue" (a text) or "AXFocused" (true); false when the application refuses.
    virtual bool setAttribute(const AccessibleElement &element, const QString &name, const QVariant &value) = 0;

    // Opens a link with the desktop's handler for its scheme; false when no handler is set up or it could
    // not be started.
    virtual bool openLink(const QUrl &link);
    // Starts `program` with `arguments` in a terminal window, detached; the process id, or nothing when no
    // terminal or no such program is installed or it could not be started.
    virtual std::optional<qint64> startInTerminal(const QString &program, const QStringList &arguments);
    // Whether the process still runs (and is not a zombie).
    virtual bool processAlive(qint64 pid);

    // The monotonic clock that waits and deadlines use, and a wait on it.
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    virtual void pause(std::chrono::milliseconds duration);
};
