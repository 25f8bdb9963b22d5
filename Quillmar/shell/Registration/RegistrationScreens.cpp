#include "Registration/RegistrationScreens.h"

#include "App/ScreenRegistry.h"
#include "App/SecretStoreDescription.h"
#include "BridgeClient/Keychain.h"
#include "Notifications/ApprovalNotifications.h"
#include "Platform/NotificationCenter.h"
#include "Registration/DeviceRegistrationView.h"
#include "Registration/RegistrationPublisherView.h"
#include "Registration/RegistrationRelay.h"
#include "Registration/RegistrationStatusView.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUuid>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

void installRegistrationScreens(ScreenRegistry &screens)
{
    screens.install(Screen::RegistrationStatusView, [](const ScreenContext &context) -> QWidget * {
        return new RegistrationStatusView(RegistrationRelay::shared(), context.openWindow, context.parent);
    });
    screens.install(Screen::RegistrationPublisherView, [](const ScreenContext &context) -> QWidget * {
        auto *view = new RegistrationPublisherView(RegistrationRelay::shared(), context.parent);
        view->setMinimumHeight(420);
        return view;
    });
    screens.install(Screen::DeviceRegistrationView, [](const ScreenContext &context) -> QWidget * {
        return new DeviceRegistrationView(context.installer, RegistrationRelay::shared(), context.dismiss,
                                          context.parent);
    });
    connectRegistrationRelay(RegistrationRelay::shared());
}

namespace {
QCoro::Task<int> awaitAlert(RegistrationNotice notice)
{
    // Shown without a nested event loop: the refresh that raised it waits for the answer.
    QPointer<QMessageBox> box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Quillmar"));
    box->setTextFormat(Qt::PlainText);
    box->setText(notice.alertMessage);
    box->setInformativeText(notice.alertText);
    QList<QAbstractButton *> buttons;
    for (int index = 0; index < notice.buttons.size(); ++index) {
        const auto role = index == 0 ? QMessageBox::AcceptRole
                                     : (index + 1 == notice.buttons.size() ? QMessageBox::RejectRole
                                                                          : QMessageBox::DestructiveRole);
        buttons.append(box->addButton(notice.buttons.at(index), role));
    }
    int answer = int(notice.buttons.size()) - 1;
    QObject::connect(box, &QMessageBox::buttonClicked, box, [&answer, buttons](QAbstractButton *clicked) {
        if (const auto at = buttons.indexOf(clicked); at >= 0)
            answer = int(at);
    });
    box->open();
    box->raise();
    box->activateWindow();
    co_await qCoro(box.data(), &QMessageBox::finished);
    co_return answer;
}
} // namespace

void connectRegistrationRelay(RegistrationRelay &relay)
{
    auto &hooks = relay.hooks();
    if (!hooks.postNotification) {
        hooks.postNotification = [](const RegistrationNotice &notice) {
            NotificationContent content;
            content.title = notice.title;
            content.body = notice.body;
            content.userInfo = QJsonObject{{QStringLiteral("quillmarRegistration"), true},
                                           {QStringLiteral("publisher"), notice.publisher}};
            const auto identifier =
                QStringLiteral("registration-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            detach(ApprovalNotifications::shared().center().add(identifier, content));
        };
    }
    if (!hooks.bringToFront) {
        hooks.bringToFront = [] {
            for (auto *window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && window->isWindow()) {
                    window->raise();
                    window->activateWindow();
                    QApplication::alert(window);
                }
            }
        };
    }
    if (!hooks.showAlert)
        hooks.showAlert = awaitAlert;
    // A unique connection needs a member function: with a lambda Qt refuses to connect at all.
    QObject::connect(&ApprovalNotifications::shared(), &ApprovalNotifications::registrationOpened, &relay,
                     &RegistrationRelay::openFromNotice, Qt::UniqueConnection);
}

int configureRegistrationAdmin()
{
    QFile input;
    QFile output;
    QFile errors;
    if (!input.open(stdin, QIODevice::ReadOnly) || !output.open(stdout, QIODevice::WriteOnly)
        || !errors.open(stderr, QIODevice::WriteOnly))
        return 1;
    // Typed at a terminal, the credential is not echoed.
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const int status = RegistrationRelay::configurePublisherCredential(
        input, output, errors, [](const QString &value, const QString &account) { saveKeychainItem(value, account); },
        secretStoreDescription());
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    output.flush();
    errors.flush();
    return status;
}
