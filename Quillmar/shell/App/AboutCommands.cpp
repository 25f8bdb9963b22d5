#include "App/AboutCommands.h"

#include "App/WindowRouter.h"

#include <QAction>
#include <QWidget>

namespace AboutCommands {

QAction *makeAboutAction(QObject *parent, std::function<QWidget *(WindowID identifier)> openWindow)
{
    auto *action = new QAction(QObject::tr("About Quillmar"), parent);
    action->setMenuRole(QAction::AboutRole);
    QObject::connect(action, &QAction::triggered, action, [openWindow = std::move(openWindow)] {
        if (QWidget *window = openWindow(WindowID::About)) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->activateWindow();
        }
    });
    return action;
}

QAction *makeAboutAction(QObject *parent, WindowRouter &router)
{
    return makeAboutAction(parent, [&router](WindowID identifier) {
        auto *window = router.open(identifier);
        router.activate();
        return window;
    });
}

} // namespace AboutCommands
