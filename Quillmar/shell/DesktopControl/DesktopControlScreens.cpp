#include "DesktopControl/DesktopControlScreens.h"

#include "App/ScreenRegistry.h"
#include "DesktopControl/BrowserView.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

void installDesktopControlScreens(ScreenRegistry &screens, std::function<void()> requestPermission)
{
    screens.install(Screen::BrowserView, [requestPermission](const ScreenContext &context) {
        return new BrowserView(context.client, context.fleet, requestPermission, context.parent);
    });
}

bool askDesktopControlPermission()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Desktop control"),
                    QStringLiteral("Allow desktop control of this computer?"), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setInformativeText(QStringLiteral(
        "Paired devices will see the Codex desktop application’s window and can click, type and fill website "
        "logins in it. The desktop’s accessibility is switched on so that Quillmar can find its controls."));
    auto *allow = box.addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Don't allow"), QMessageBox::RejectRole);
    box.setDefaultButton(allow);
    box.exec();
    return box.clickedButton() == allow;
}
