#pragma once

#include "App/WindowID.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

// Opens every window of the application by its identifier: the main window group adds a main window
// each time it is asked for; every other identifier is a single window, shown when closed and brought
// to the front when already open.
class WindowRouter : public QObject
{
    Q_OBJECT

public:
    using Factory = std::function<QWidget *()>;

    explicit WindowRouter(QObject *parent = nullptr);
    ~WindowRouter() override;

    // A window group adds a new window on every request; a single window exists at most once.
    void registerWindow(WindowID identifier, Factory factory, bool group = false);
    bool isRegistered(WindowID identifier) const { return m_scenes.contains(identifier); }

    // Opens the window and returns it; nullptr for an identifier that no scene has. A group shows a
    // window it keeps hidden before it adds one.
    QWidget *open(WindowID identifier);
    // Brings the window of the identifier used last to the front, shown and not minimised; opens one
    // only when none is open. For the main window group this never adds a second window.
    QWidget *raise(WindowID identifier);
    // Builds a window without showing it: the main window of an application that lives in the tray.
    QWidget *prepare(WindowID identifier);
    // Brings the application forward: the most recently used open window takes the focus.
    void activate();

    // Open windows of an identifier, oldest first.
    QList<QWidget *> windows(WindowID identifier) const;
    // The window of the identifier that was active last (or opened last), if any is open.
    QWidget *lastWindow(WindowID identifier) const;
    QWidget *lastMainWindow() const { return lastWindow(WindowID::Main); }
    int openWindowCount() const;

Q_SIGNALS:
    void windowOpened(WindowID identifier, QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Scene
    {
        Factory factory;
        bool group = false;
        QList<QPointer<QWidget>> windows;
    };

    QWidget *build(WindowID identifier, Scene &scene);
    // Lets go of the scene's windows that were closed and are gone from the screen.
    void forgetClosed(Scene &scene);
    void bringForward(QWidget *window);
    void noteUsed(QWidget *window);
    void prune();
    void closed(QWidget *window);
    void forget(QWidget *window);

    QHash<WindowID, Scene> m_scenes;
    QList<QPointer<QWidget>> m_recent; // most recently used last
    QList<QPointer<QWidget>> m_closing;
};
