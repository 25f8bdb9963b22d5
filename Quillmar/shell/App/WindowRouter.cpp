#include "App/WindowRouter.h"

#include <QEvent>
#include <QTimer>

WindowRouter::WindowRouter(QObject *parent) : QObject(parent) {}

WindowRouter::~WindowRouter()
{
    for (auto &scene : m_scenes) {
        for (const auto &window : scene.windows)
            delete window.data();
    }
}

void WindowRouter::registerWindow(WindowID identifier, Factory factory, bool group)
{
    auto &scene = m_scenes[identifier];
    scene.factory = std::move(factory);
    scene.group = group;
}

QWidget *WindowRouter::open(WindowID identifier)
{
    const auto found = m_scenes.find(identifier);
    if (found == m_scenes.end())
        return nullptr;
    prune();
    auto &scene = found.value();
    forgetClosed(scene);
    for (const auto &window : scene.windows) {
        if (!scene.group || !window->isVisible()) {
            bringForward(window);
            return window;
        }
    }
    auto *window = build(identifier, scene);
    bringForward(window);
    return window;
}

QWidget *WindowRouter::raise(WindowID identifier)
{
    const auto found = m_scenes.find(identifier);
    if (found == m_scenes.end())
        return nullptr;
    prune();
    forgetClosed(found.value());
    auto *window = lastWindow(identifier);
    if (!window)
        return open(identifier);
    bringForward(window);
    return window;
}

void WindowRouter::forgetClosed(Scene &scene)
{
    // A window that is being closed is finished: a new request builds the content anew.
    const auto current = scene.windows;
    for (const auto &window : current) {
        if (m_closing.contains(window) && !window->isVisible())
            forget(window);
    }
}

QWidget *WindowRouter::prepare(WindowID identifier)
{
    const auto found = m_scenes.find(identifier);
    if (found == m_scenes.end())
        return nullptr;
    return build(identifier, found.value());
}

QWidget *WindowRouter::build(WindowID identifier, Scene &scene)
{
    auto *window = scene.factory();
    window->installEventFilter(this);
    scene.windows.append(window);
    Q_EMIT windowOpened(identifier, window);
    return window;
}

void WindowRouter::activate()
{
    prune();
    for (auto it = m_recent.crbegin(); it != m_recent.crend(); ++it) {
        if (auto *window = it->data(); window && window->isVisible()) {
            window->raise();
            window->activateWindow();
            return;
        }
    }
}

QList<QWidget *> WindowRouter::windows(WindowID identifier) const
{
    QList<QWidget *> open;
    for (const auto &window : m_scenes.value(identifier).windows) {
        if (window)
            open.append(window.data());
    }
    return open;
}

QWidget *WindowRouter::lastWindow(WindowID identifier) const
{
    const auto open = windows(identifier);
    for (auto it = m_recent.crbegin(); it != m_recent.crend(); ++it) {
        if (it->data() && open.contains(it->data()))
            return it->data();
    }
    return open.isEmpty() ? nullptr : open.last();
}

int WindowRouter::openWindowCount() const
{
    int count = 0;
    for (const auto &scene : m_scenes) {
        for (const auto &window : scene.windows)
            count += window ? 1 : 0;
    }
    return count;
}

bool WindowRouter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        noteUsed(static_cast<QWidget *>(watched));
    else if (event->type() == QEvent::Close)
        closed(static_cast<QWidget *>(watched));
    return QObject::eventFilter(watched, event);
}

void WindowRouter::closed(QWidget *window)
{
    // The window may still refuse to close; whether it did is known once the event is handled.
    m_closing.append(window);
    QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(window)] {
        if (!window)
            return;
        if (window->isVisible())
            m_closing.removeAll(window);
        else
            forget(window);
    });
}

void WindowRouter::forget(QWidget *window)
{
    for (auto &scene : m_scenes)
        scene.windows.removeAll(window);
    m_recent.removeAll(window);
    m_closing.removeAll(window);
    window->removeEventFilter(this);
    window->deleteLater();
}

void WindowRouter::bringForward(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    noteUsed(window);
}

void WindowRouter::noteUsed(QWidget *window)
{
    m_recent.removeAll(window);
    m_recent.append(window);
}

void WindowRouter::prune()
{
    for (auto &scene : m_scenes)
        scene.windows.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
    m_recent.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
    m_closing.removeIf([](const QPointer<QWidget> &window) { return window.isNull(); });
}
