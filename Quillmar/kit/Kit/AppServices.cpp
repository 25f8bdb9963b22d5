#include "Kit/AppServices.h"

#include "Platform/DesktopSystem.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace AppServices {
namespace {
std::function<void()> &updateCheck()
{
    static std::function<void()> check;
    return check;
}
} // namespace

void setUpdateCheck(std::function<void()> check)
{
    updateCheck() = std::move(check);
}

bool canCheckForUpdates()
{
    return bool(updateCheck());
}

void checkForUpdates()
{
    if (const auto &check = updateCheck())
        check();
}

bool hasDesktopControl()
{
    return true;
}

void requestDesktopControlPermissions()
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
    setDesktopControlAllowed(box.clickedButton() == allow);
}

} // namespace AppServices
