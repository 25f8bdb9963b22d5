#include "App/AboutCommands.h"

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

} // namespace AboutCommands
