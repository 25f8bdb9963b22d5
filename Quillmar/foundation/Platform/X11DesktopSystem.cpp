#include "Platform/X11DesktopSystem.h"

#include "Core/QuillmarError.h"
#include "Platform/AtspiTree.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cmath>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

// Xlib's macros (None, Bool, Status, ...) would collide with Qt's names: its headers come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;

const char *const X11DesktopSystem::applicationClassVariable = "QUILLMAR_DESKTOP_APP_CLASS";

namespace {
// A window that goes away while we look at it is normal; Xlib's own handler would end the process.
thread_local int lastXError = 0;
int recordError(::Display *, XErrorEvent *event)
{
    lastXError = event->error_code;
    return 0;
}

constexpr long longestProperty = 1 << 20;
constexpr auto targetAnswerTime = 2s;
constexpr double scrollStep = 50;

QString applicationClass()
{
    const auto configured = qEnvironmentVariable(X11DesktopSystem::applicationClassVariable);
    return configured.isEmpty() ? QStringLiteral("Codex") : configured;
}

QuillmarError captureFailure()
{
    return QuillmarError(QStringLiteral("Quillmar"), 2, QStringLiteral("The Codex window could not be captured."));
}
} // namespace

struct X11DesktopSystem::Connection
{
    ::Display *display = nullptr;
    Window root = 0;
    bool shm = false;
    bool composite = false;
    bool fixes = false;
    bool test = false;
    QHash<QByteArray, Atom> atoms;

    Connection()
    {
        XSetErrorHandler(recordError);
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        root = DefaultRootWindow(display);
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        shm = XShmQueryExtension(display);
        composite = XCompositeQueryExtension(display, &event, &error);
        fixes = XFixesQueryExtension(display, &event, &error);
        test = XTestQueryExtension(display, &event, &error, &major, &minor);
        // Answers to _NET_WM_PING come to the root window.
        XSelectInput(display, root, SubstructureNotifyMask);
    }
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }

    Atom atom(const char *name)
    {
        auto found = atoms.constFind(name);
        if (found != atoms.constEnd())
            return *found;
        return *atoms.insert(name, XInternAtom(display, name, False));
    }

    // A property's items (8, 16 or 32 bits each; 32-bit items come as longs).
    std::optional<QByteArray> property(Window window, const char *name, Atom type, int *format = nullptr,
                                       unsigned long *count = nullptr)
    {
        Atom actualType = 0;
        int actualFormat = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        lastXError = 0;
        if (XGetWindowProperty(display, window, atom(name), 0, longestProperty, False, type, &actualType, &actualFormat,
                               &items, &after, &data) != Success ||
            lastXError || actualType == 0 || !data) {
            if (data)
                XFree(data);
            return std::nullopt;
        }
        const auto unit = actualFormat == 32 ? sizeof(long) : size_t(actualFormat / 8);
        QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(items * unit));
        XFree(data);
        if (format)
            *format = actualFormat;
        if (count)
            *count = items;
        return bytes;
    }

    QList<unsigned long> longs(Window window, const char *name, Atom type)
    {
        int format = 0;
        unsigned long count = 0;
        const auto bytes = property(window, name, type, &format, &count);
        QList<unsigned long> values;
        if (!bytes || format != 32)
            return values;
        const auto *items = reinterpret_cast<const unsigned long *>(bytes->constData());
        values = QList<unsigned long>(items, items + count);
        return values;
    }

    std::optional<qint64> pidOf(Window window)
    {
        const auto values = longs(window, "_NET_WM_PID", XA_CARDINAL);
        if (values.isEmpty() || values.first() == 0)
            return std::nullopt;
        return qint64(values.first());
    }

    QString className(Window window)
    {
        XClassHint hint{};
        lastXError = 0;
        if (!XGetClassHint(display, window, &hint))
            return {};
        const auto name = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        return name;
    }

    std::optional<QString> title(Window window)
    {
        if (const auto name = property(window, "_NET_WM_NAME", atom("UTF8_STRING")))
            return QString::fromUtf8(*name);
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            const auto text = QString::fromLatin1(name);
            XFree(name);
            return text;
        }
        return std::nullopt;
    }

    QList<Window> children(Window window, Window *parent = nullptr)
    {
        Window rootReturn = 0;
        Window parentReturn = 0;
        Window *list = nullptr;
        unsigned int count = 0;
        QList<Window> result;
        lastXError = 0;
        if (!XQueryTree(display, window, &rootReturn, &parentReturn, &list, &count))
            return result;
        if (parent)
            *parent = parentReturn;
        if (list) {
            result = QList<Window>(list, list + count);
            XFree(list);
        }
        return result;
    }

    bool hasWindowManager()
    {
        const auto check = longs(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        return !check.isEmpty() && !longs(check.first(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).isEmpty();
    }

    // The clients' top-level windows: the window manager's list, or without one the root's children that
    // carry a class (and the class-carrying children of those that do not, as under a reparenting frame).
    QList<Window> topLevels()
    {
        if (!display)
            return {};
        const auto managed = longs(root, "_NET_CLIENT_LIST", XA_WINDOW);
        if (!managed.isEmpty() && hasWindowManager())
            return QList<Window>(managed.begin(), managed.end());
        QList<Window> result;
        for (const auto window : children(root)) {
            if (!className(window).isEmpty()) {
                result.append(window);
                continue;
            }
            for (const auto child : children(window)) {
                if (!className(child).isEmpty())
                    result.append(child);
            }
        }
        return result;
    }

    bool isViewable(Window window)
    {
        XWindowAttributes attributes{};
        lastXError = 0;
        return XGetWindowAttributes(display, window, &attributes) && !lastXError && attributes.map_state == IsViewable;
    }

    bool isIconic(Window window)
    {
        const auto state = longs(window, "WM_STATE", atom("WM_STATE"));
        return !state.isEmpty() && state.first() == IconicState;
    }

    bool lists(Window window, const char *listName, Atom type, const char *item)
    {
        const auto values = longs(window, listName, type);
        return values.contains(atom(item));
    }

    // The root's child that holds `window` (the frame a window manager put around it, or itself).
    Window frameOf(Window window)
    {
        for (int depth = 0; depth < 64; ++depth) {
            Window parent = 0;
            children(window, &parent);
            if (!parent || parent == root)
                return window;
            window = parent;
        }
        return window;
    }

    void sendToRoot(Window about, const char *type, std::array<long, 5> data)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = about;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        std::copy(data.begin(), data.end(), event.xclient.data.l);
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    void focus(Window window)
    {
        if (hasWindowManager()) {
            sendToRoot(window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0});
        } else {
            XMapRaised(display, window);
            lastXError = 0;
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        }
        XSync(display, False);
    }

    // Returns once the client that owns `window` has handled everything sent to it before, where it answers
    // _NET_WM_PING; otherwise once the server has.
    void waitForClient(Window window, DesktopSystem &clock)
    {
        XSync(display, False);
        if (!window || !lists(window, "WM_PROTOCOLS", XA_ATOM, "_NET_WM_PING")) {
            clock.pause(50ms);
            return;
        }
        const long stamp = long(QRandomGenerator::global()->bounded(1, 1 << 30));
        XEvent ping{};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = window;
        ping.xclient.message_type = atom("WM_PROTOCOLS");
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = long(atom("_NET_WM_PING"));
        ping.xclient.data.l[1] = stamp;
        ping.xclient.data.l[2] = long(window);
        XSendEvent(display, window, False, NoEventMask, &ping);
        XFlush(display);
        const auto deadline = clock.now() + targetAnswerTime;
        while (clock.now() < deadline) {
            while (XPending(display)) {
                XEvent event{};
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == atom("WM_PROTOCOLS") &&
                    Atom(event.xclient.data.l[0]) == atom("_NET_WM_PING") && event.xclient.data.l[1] == stamp)
                    return;
            }
            pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
            ::poll(&descriptor, 1, 20);
        }
    }

    static QImage toImage(const XImage *image)
    {
        if (image->bits_per_pixel != 32)
            return {};
        return QImage(reinterpret_cast<const uchar *>(image->data), image->width, image->height, image->bytes_per_line,
                      QImage::Format_RGB32)
            .copy();
    }

    // Pixels of a drawable's area through a shared-memory segment; null when that cannot be done.
    QImage grabShared(Drawable drawable, Visual *visual, int depth, QRect area)
    {
        XShmSegmentInfo segment{};
        auto *image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &segment,
                                      unsigned(area.width()), unsigned(area.height()));
        if (!image)
            return {};
        QImage result;
        segment.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
        if (segment.shmid >= 0) {
            void *address = shmat(segment.shmid, nullptr, 0);
            // Marked for removal at once: the segment goes with the last detach, also if we end early.
            shmctl(segment.shmid, IPC_RMID, nullptr);
            if (address != reinterpret_cast<void *>(-1)) {
                segment.shmaddr = image->data = static_cast<char *>(address);
                segment.readOnly = False;
                lastXError = 0;
                if (XShmAttach(display, &segment)) {
                    if (XShmGetImage(display, drawable, image, area.x(), area.y(), AllPlanes)) {
                        XSync(display, False);
                        if (!lastXError)
                            result = toImage(image);
                    }
                    XShmDetach(display, &segment);
                    XSync(display, False);
                }
                shmdt(address);
            }
        }
        image->data = nullptr;
        XDestroyImage(image);
        return result;
    }

    QImage grab(Drawable drawable, Visual *visual, int depth, QRect area)
    {
        if (shm) {
            auto image = grabShared(drawable, visual, depth, area);
            if (!image.isNull())
                return image;
        }
        lastXError = 0;
        auto *image = XGetImage(display, drawable, area.x(), area.y(), unsigned(area.width()), unsigned(area.height()),
                                AllPlanes, ZPixmap);
        XSync(display, False);
        if (!image)
            return {};
        QImage result = lastXError ? QImage() : toImage(image);
        XDestroyImage(image);
        return result;
    }
};

X11DesktopSystem::X11DesktopSystem(bool optedIn)
    : m_optedIn(optedIn), m_x(std::make_unique<Connection>()), m_tree(std::make_unique<AtspiTree>())
{}

X11DesktopSystem::~X11DesktopSystem() = default;

bool X11DesktopSystem::hasX11Session() const
{
    // Under Wayland the X server is a compatibility layer that sees none of the other windows.
    return m_x->display && qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland") && m_x->test;
}

bool X11DesktopSystem::accessibilityBusAnswers()
{
    return m_tree->busAnswers();
}

std::optional<DesktopApplication> X11DesktopSystem::desktopApplication()
{
    if (!m_x->display)
        return std::nullopt;
    const auto wanted = applicationClass();
    std::optional<qint64> lowest;
    for (const auto window : m_x->topLevels()) {
        if (m_x->className(window) != wanted || !(m_x->isViewable(window) || m_x->isIconic(window)))
            continue;
        const auto pid = m_x->pidOf(window);
        if (pid && isRunning(*pid) && (!lowest || *pid < *lowest))
            lowest = pid;
    }
    if (!lowest)
        return std::nullopt;
    const QFileInfo program(QFileInfo(QStringLiteral("/proc/%1/exe").arg(*lowest)).symLinkTarget());
    return DesktopApplication{*lowest, program.fileName().isEmpty() ? QString() : program.absolutePath()};
}

bool X11DesktopSystem::isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const auto line = stat.read(4096);
    const auto close = line.lastIndexOf(')');
    // A process that has ended but not yet been collected by its parent is no longer running.
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
}

bool X11DesktopSystem::requestQuit(qint64 pid)
{
    if (!m_x->display)
        return false;
    bool asked = false;
    for (const auto window : m_x->topLevels()) {
        if (m_x->pidOf(window) != pid || !m_x->lists(window, "WM_PROTOCOLS", XA_ATOM, "WM_DELETE_WINDOW"))
            continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = m_x->atom("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(m_x->atom("WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_x->display, window, False, NoEventMask, &event);
        asked = true;
    }
    XSync(m_x->display, False);
    return asked;
}

QList<DesktopWindow> X11DesktopSystem::windows(qint64 pid)
{
    QList<DesktopWindow> result;
    for (const auto window : m_x->topLevels()) {
        XWindowAttributes attributes{};
        lastXError = 0;
        // An iconified window has no pixels to show: it is listed again once it is restored.
        if (m_x->pidOf(window) != pid || !XGetWindowAttributes(m_x->display, window, &attributes) || lastXError ||
            attributes.map_state != IsViewable || attributes.override_redirect)
            continue;
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(m_x->display, window, m_x->root, 0, 0, &x, &y, &child);
        const auto types = m_x->longs(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        const bool normal = types.isEmpty() || types.contains(m_x->atom("_NET_WM_WINDOW_TYPE_NORMAL"));
        result.append({quint32(window), m_x->title(window), QRectF(x, y, attributes.width, attributes.height), normal});
    }
    return result;
}

void X11DesktopSystem::bringForward(qint64 pid)
{
    if (!m_x->display)
        return;
    for (const auto window : m_x->topLevels()) {
        if (m_x->pidOf(window) == pid && m_x->isIconic(window))
            XMapWindow(m_x->display, window);
    }
    XSync(m_x->display, False);
    activate(pid);
}

void X11DesktopSystem::activate(qint64 pid)
{
    const auto list = windows(pid);
    const auto largest = std::max_element(list.begin(), list.end(), [](const auto &a, const auto &b) {
        return a.frame.width() * a.frame.height() < b.frame.width() * b.frame.height();
    });
    if (largest != list.end())
        m_x->focus(largest->id);
}

void X11DesktopSystem::raise(const DesktopWindow &window)
{
    m_x->focus(window.id);
}

std::optional<qint64> X11DesktopSystem::frontmostPid()
{
    if (!m_x->display)
        return std::nullopt;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_x->display, &focus, &revert);
    // No focus, or the focus following the pointer: no window is in front.
    if (focus == 0 || focus == PointerRoot)
        return std::nullopt;
    for (auto window = focus; window && window != m_x->root;) {
        if (const auto pid = m_x->pidOf(window))
            return pid;
        Window parent = 0;
        const auto below = m_x->children(window, &parent);
        if (parent == m_x->root) {
            for (const auto child : below) {
                if (const auto pid = m_x->pidOf(child))
                    return pid;
            }
        }
        window = parent;
    }
    return std::nullopt;
}

QImage X11DesktopSystem::capture(const DesktopWindow &window, QSize size)
{
    XWindowAttributes attributes{};
    lastXError = 0;
    if (!m_x->display || !XGetWindowAttributes(m_x->display, window.id, &attributes) || lastXError)
        throw captureFailure();
    const QRect area(0, 0, attributes.width, attributes.height);
    const QRect onRoot = window.frame.toRect();

    // Parts covered by other windows or off the screen are read from the window's own off-screen copy.
    const auto frame = m_x->frameOf(window.id);
    const auto stack = m_x->children(m_x->root);
    bool covered = !QRect(0, 0, DisplayWidth(m_x->display, DefaultScreen(m_x->display)),
                          DisplayHeight(m_x->display, DefaultScreen(m_x->display)))
                        .contains(onRoot);
    for (auto above = stack.indexOf(frame) + 1; above > 0 && above < stack.size() && !covered; ++above) {
        XWindowAttributes other{};
        if (XGetWindowAttributes(m_x->display, stack.at(above), &other) && other.map_state == IsViewable)
            covered =
                QRect(other.x, other.y, other.width + 2 * other.border_width, other.height + 2 * other.border_width)
                    .intersects(onRoot);
    }

    QImage image;
    if (covered && m_x->composite) {
        XCompositeRedirectWindow(m_x->display, frame, CompositeRedirectAutomatic);
        // The new copy holds what was on the screen: the client paints its covered parts into it again.
        XClearArea(m_x->display, window.id, 0, 0, 0, 0, True);
        m_x->waitForClient(window.id, *this);
        pause(100ms);
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(m_x->display, window.id, frame, 0, 0, &x, &y, &child);
        const auto pixmap = XCompositeNameWindowPixmap(m_x->display, frame);
        XSync(m_x->display, False);
        image = m_x->grab(pixmap, attributes.visual, attributes.depth, area.translated(x, y));
        XFreePixmap(m_x->display, pixmap);
        XCompositeUnredirectWindow(m_x->display, frame, CompositeRedirectAutomatic);
        XSync(m_x->display, False);
    } else {
        image = m_x->grab(window.id, attributes.visual, attributes.depth, area);
    }
    if (image.isNull())
        throw captureFailure();

    if (m_x->fixes) {
        if (auto *cursor = XFixesGetCursorImage(m_x->display)) {
            // The pointer's pixels come as premultiplied ARGB, one in each long.
            QImage pointer(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
            for (int row = 0; row < cursor->height; ++row) {
                auto *line = reinterpret_cast<quint32 *>(pointer.scanLine(row));
                for (int column = 0; column < cursor->width; ++column)
                    line[column] = quint32(cursor->pixels[row * cursor->width + column]);
            }
            const QPoint at(cursor->x - cursor->xhot - onRoot.x(), cursor->y - cursor->yhot - onRoot.y());
            XFree(cursor);
            if (QRect(at, pointer.size()).intersects(image.rect())) {
                QPainter painter(&image);
                painter.drawImage(at, pointer);
            }
        }
    }
    return image.size() == size ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void X11DesktopSystem::click(QPointF point)
{
    if (!m_x->display)
        return;
    XTestFakeMotionEvent(m_x->display, -1, int(std::lround(point.x())), int(std::lround(point.y())), CurrentTime);
    XTestFakeButtonEvent(m_x->display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_x->display, 1, False, CurrentTime);
    XSync(m_x->display, False);
}

void X11DesktopSystem::scroll(QPointF point, int dy)
{
    if (!m_x->display)
        return;
    XTestFakeMotionEvent(m_x->display, -1, int(std::lround(point.x())), int(std::lround(point.y())), CurrentTime);
    // Each wheel turn is one step of about 50 pixels; button 4 scrolls up, 5 down.
    const auto turns = int(std::ceil(std::abs(dy) / scrollStep));
    const unsigned int button = dy > 0 ? 4 : 5;
    for (int turn = 0; turn < turns; ++turn) {
        XTestFakeButtonEvent(m_x->display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_x->display, button, False, CurrentTime);
    }
    XSync(m_x->display, False);
}

namespace {
KeySym keysymOf(char32_t codePoint)
{
    if (codePoint == U'\n' || codePoint == U'\r')
        return XK_Return;
    if (codePoint == U'\t')
        return XK_Tab;
    if ((codePoint >= 0x20 && codePoint < 0x7f) || (codePoint >= 0xa0 && codePoint <= 0xff))
        return KeySym(codePoint);
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0))
        return NoSymbol;
    return KeySym(0x01000000 + codePoint);
}

void tap(::Display *display, KeyCode code, bool shifted)
{
    const auto shift = XKeysymToKeycode(display, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
}
} // namespace

bool X11DesktopSystem::typeText(const QString &text)
{
    auto *display = m_x->display;
    if (!display)
        return false;
    int lowest = 0;
    int highest = 0;
    XDisplayKeycodes(display, &lowest, &highest);
    int perCode = 0;
    auto *map = XGetKeyboardMapping(display, KeyCode(lowest), highest - lowest + 1, &perCode);
    if (!map)
        return false;
    // Keys the keyboard already has (plain or with Shift), and codes with no key at all to lend.
    QHash<KeySym, std::pair<KeyCode, bool>> present;
    QList<KeyCode> spare;
    for (int code = highest; code >= lowest; --code) {
        const auto *syms = map + (code - lowest) * perCode;
        if (std::all_of(syms, syms + perCode, [](KeySym sym) { return sym == NoSymbol; }))
            spare.append(KeyCode(code));
        for (int level = 0; level < std::min(perCode, 2); ++level) {
            if (syms[level] != NoSymbol)
                present.insert(syms[level], {KeyCode(code), level == 1});
        }
    }
    XFree(map);

    Window target = 0;
    int revert = 0;
    XGetInputFocus(display, &target, &revert);
    const auto codePoints = text.toUcs4();
    bool complete = true;
    QHash<KeySym, KeyCode> lent;
    const auto restore = [&] {
        if (lent.isEmpty())
            return;
        // Only after the target has read the keys typed with the lent codes are they taken back.
        m_x->waitForClient(target, *this);
        for (const auto code : std::as_const(lent)) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display, code, 2, none, 1);
        }
        lent.clear();
        XSync(display, False);
    };
    for (qsizetype index = 0; index < codePoints.size();) {
        // One batch: the longest run whose missing keys fit on the spare codes.
        QList<std::pair<KeyCode, bool>> keys;
        QHash<KeySym, KeyCode> batch;
        for (; index < codePoints.size(); ++index) {
            const auto sym = keysymOf(codePoints.at(index));
            if (sym == NoSymbol) {
                complete = false;
                continue;
            }
            if (const auto found = present.constFind(sym); found != present.constEnd()) {
                keys.append(*found);
                continue;
            }
            if (!batch.contains(sym)) {
                if (batch.size() == spare.size())
                    break;
                batch.insert(sym, spare.at(batch.size()));
            }
            keys.append({batch.value(sym), false});
        }
        if (keys.isEmpty() && batch.isEmpty() && index < codePoints.size()) {
            complete = false; // no spare code at all
            break;
        }
        restore();
        for (auto it = batch.constBegin(); it != batch.constEnd(); ++it) {
            KeySym syms[2] = {it.key(), it.key()};
            XChangeKeyboardMapping(display, *it, 2, syms, 1);
        }
        lent = batch;
        // The target must know the new keys before they arrive.
        if (!batch.isEmpty())
            m_x->waitForClient(target, *this);
        for (const auto &[code, shifted] : std::as_const(keys))
            tap(display, code, shifted);
        XSync(display, False);
    }
    restore();
    return complete;
}

void X11DesktopSystem::pressKey(Key key)
{
    if (!m_x->display)
        return;
    static const QHash<Key, KeySym> symbols = {
        {Key::SelectAll, XK_a},   {Key::Return, XK_Return},    {Key::Tab, XK_Tab},
        {Key::Escape, XK_Escape}, {Key::Delete, XK_BackSpace}, {Key::Up, XK_Up},
        {Key::Down, XK_Down},     {Key::Left, XK_Left},        {Key::Right, XK_Right}};
    auto *display = m_x->display;
    const auto code = XKeysymToKeycode(display, symbols.value(key));
    const auto control = XKeysymToKeycode(display, XK_Control_L);
    if (key == Key::SelectAll)
        XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (key == Key::SelectAll)
        XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

void X11DesktopSystem::setMessagingTimeout(std::chrono::milliseconds timeout)
{
    m_tree->setTimeout(timeout);
}

std::optional<QList<AccessibleElement>> X11DesktopSystem::accessibleWindows(qint64 pid)
{
    return m_tree->windows(pid);
}

QVariant X11DesktopSystem::attribute(const AccessibleElement &element, const QString &name)
{
    return m_tree->attribute(element, name);
}

quint64 X11DesktopSystem::unansweredCalls() const
{
    return m_tree->unansweredCalls();
}

bool X11DesktopSystem::perform(const AccessibleElement &element, const QString &action)
{
    return m_tree->perform(element, action);
}

std::optional<AccessibleElement> X11DesktopSystem::focusedWindow(qint64 pid)
{
    return m_tree->focusedWindow(pid);
}

std::optional<AccessibleElement> X11DesktopSystem::focusedElement(qint64 pid)
{
    return m_tree->focusedElement(pid);
}

bool X11DesktopSystem::setAttribute(const AccessibleElement &element, const QString &name, const QVariant &value)
{
    return m_tree->setAttribute(element, name, value);
}
