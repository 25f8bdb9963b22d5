#include "UpdateComponent.h"

#include "BugReportDialog.h"
#include "Installation.h"
#include "QuillmarReports.h"
#include "UpdateWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>

namespace QuillmarUpdates {

const QString Component::checkTitle = QStringLiteral("Check for Updates\u2026");
const QString Component::reportTitle = QStringLiteral("Report a bug\u2026");
const QString Component::noticeIdentifier = QStringLiteral("quillmar-update");

namespace {
bool hasItem(const QMenu &menu, const QString &title)
{
    const auto actions = menu.actions();
    return std::any_of(actions.begin(), actions.end(), [&title](const QAction *action) { return action->text() == title; });
}

void insertAt(QMenu &menu, QAction *action, qsizetype index)
{
    const auto actions = menu.actions();
    if (index < actions.size())
        menu.insertAction(actions.at(index), action);
    else
        menu.addAction(action);
}
} // namespace

Component &Component::shared()
{
    static auto *component = new Component(ownEnvironment());
    return *component;
}

Component::Environment Component::ownEnvironment()
{
    return {QuillmarReports::appInfo(),
            Installation::ownFolder(),
            QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(),
            Installation::insideFlatpak(),
            {},
            &QuillmarReports::log};
}

Component::Component(Environment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment))
{}

Component::~Component()
{
    delete m_window;
}

bool Component::eligible() const
{
    // A feed that is not HTTPS or a key that is not one gives no updater either, rather than one that
    // never checks.
    const auto &info = m_environment.info;
    return !info.publicKey.isEmpty() && !info.feedURL.isEmpty()
        && UpdateFeed::acceptableAddress(QUrl(info.feedURL, QUrl::StrictMode), m_environment.options.allowLoopbackHttp)
        && UpdateSignature::parsePublicKey(info.publicKey) && !m_environment.flatpak
        && Installation::userReplaceable(m_environment.folder);
}

void Component::setUp()
{
    if (m_controller || !eligible())
        return;
    auto *controller = new UpdateController(m_environment.info, m_environment.options, this);
    QString error;
    if (!controller->start(&error)) {
        log(QStringLiteral("The updater was not set up: %1").arg(error));
        delete controller;
        return;
    }
    m_controller = controller;
    connect(controller, &UpdateController::updateFound, this, &Component::announceUpdate);
    connect(controller, &UpdateController::windowRequested, this, &Component::showWindow);
    // The updater tells no one of a failed background check but the app's own log.
    connect(controller, &UpdateController::cycleFinished, this, [this](const QString &error) {
        if (!error.isEmpty())
            log(QStringLiteral("Update check: %1").arg(error));
    });
    controller->setAutomaticChecks(true);
    controller->checkInBackground();
    for (const auto &menu : std::as_const(m_menus))
        if (menu)
            insertItems(*menu);
}

void Component::addApplicationMenu(QMenu *menu)
{
    m_menus.removeAll(nullptr);
    if (!menu || m_menus.contains(menu))
        return;
    m_menus.append(menu);
    if (m_controller)
        insertItems(*menu);
}

void Component::insertItems(QMenu &menu)
{
    if (!hasItem(menu, checkTitle)) {
        auto *check = new QAction(checkTitle, &menu);
        connect(check, &QAction::triggered, this, &Component::checkAction);
        insertAt(menu, check, qMin(menu.actions().size(), qsizetype(2)));
    }
    if (!hasItem(menu, reportTitle)) {
        auto *report = new QAction(reportTitle, &menu);
        connect(report, &QAction::triggered, this, &Component::reportBug);
        insertAt(menu, report, qMin(menu.actions().size(), qsizetype(3)));
    }
}

void Component::checkAction()
{
    if (m_controller)
        m_controller->checkForUpdates();
}

void Component::reportBug()
{
    BugReportDialog dialog;
    if (dialog.exec() == QDialog::Accepted)
        sendBugReport(dialog.text(), &QuillmarReports::reportBug);
}

bool Component::sendBugReport(const QString &text, const std::function<void(const QString &, const QString &)> &report)
{
    if (text.trimmed().isEmpty())
        return false;
    report(QStringLiteral("User bug report"), text);
    return true;
}

void Component::announceUpdate(const QString &displayVersion, const QString &version)
{
    if (m_updateFoundHandler)
        m_updateFoundHandler(displayVersion, version);
    // Only a repeat of the version announced last is held back, and only until the app ends.
    if (m_notified == version)
        return;
    m_notified = version;
    const auto name =
        m_environment.info.displayName.isEmpty() ? m_environment.executableName : m_environment.info.displayName;
    const UpdateNotice notice{
        noticeIdentifier, name + QStringLiteral(" update available"),
        QStringLiteral("Version %1 \u00B7 Build %2. Open the app\u2019s update prompt to download and install.")
            .arg(displayVersion, version)};
    if (m_noticePoster)
        m_noticePoster(notice);
    else
        log(notice.title + QStringLiteral(": ") + notice.body);
}

void Component::log(const QString &message) const
{
    if (m_environment.log)
        m_environment.log(message);
}

void Component::setUpdateFoundHandler(std::function<void(const QString &, const QString &)> handler)
{
    m_updateFoundHandler = std::move(handler);
}

void Component::setNoticePoster(std::function<void(const UpdateNotice &)> poster)
{
    m_noticePoster = std::move(poster);
}

void Component::showWindow()
{
    if (!m_controller)
        return;
    if (!m_window)
        m_window = new UpdateWindow(*m_controller);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void start()
{
    QuillmarReports::start();
    QTimer::singleShot(1000, QCoreApplication::instance(), [] { Component::shared().setUp(); });
}

bool canCheckForUpdates()
{
    return Component::shared().eligible();
}

void checkForUpdates()
{
    auto &component = Component::shared();
    component.setUp();
    if (auto *controller = component.controller())
        controller->checkForUpdates();
}

void setUpdateFoundHandler(std::function<void(const QString &, const QString &)> handler)
{
    Component::shared().setUpdateFoundHandler(std::move(handler));
}

void setNoticePoster(std::function<void(const UpdateNotice &)> poster)
{
    Component::shared().setNoticePoster(std::move(poster));
}

void addApplicationMenu(QMenu *menu)
{
    Component::shared().addApplicationMenu(menu);
}

} // namespace QuillmarUpdates
