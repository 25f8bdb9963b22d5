#include "Platform/NotificationCenter.h"

#include "Core/Async.h"
#include "Core/QuillmarError.h"

#include <QCoro/QCoroSignal>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString inlineReply = QStringLiteral("inline-reply");
const QString replyAction = QStringLiteral("reply");
// A probe of the lock state never holds up an answer for long.
constexpr int lockProbeMilliseconds = 2000;

QDBusMessage notificationsCall(const QString &method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

// The call once its answer (or its error) is in; the event loop runs meanwhile.
QCoro::Task<QDBusPendingCall> answered(QDBusPendingCall call)
{
    QDBusPendingCallWatcher watcher(call);
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return call;
}
} // namespace

const QString NotificationCenter::defaultAction = QStringLiteral("default");
const QString NotificationCenter::dismissAction = QStringLiteral("dismiss");

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection session, QDBusConnection system, QObject *parent)
    : NotificationCenter(parent), m_session(std::move(session)), m_system(std::move(system))
{
    // Every sender is heard here and checked against the owner, so that a forged signal is dropped.
    const auto listen = [this](const char *name, const char *slot) {
        m_session.connect(QString(), path, interface, QString::fromLatin1(name), this, slot);
    };
    listen("ActionInvoked", SLOT(onActionInvoked(uint, QString)));
    listen("NotificationClosed", SLOT(onNotificationClosed(uint, uint)));
    listen("NotificationReplied", SLOT(onNotificationReplied(uint, QString)));
    listen("ActivationToken", SLOT(onActivationToken(uint, QString)));

    auto *watcher = new QDBusServiceWatcher(service, m_session, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) {
                m_owner = owner;
                m_ids.clear();
                m_shown.clear();
                m_tokens.clear();
                readCapabilities();
            });
    readOwner();
    readCapabilities();
}

void DBusNotificationCenter::readOwner()
{
    const auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                     QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus"),
                                                     QStringLiteral("GetNameOwner"))
                      << service;
    auto *watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QString> reply = *finished;
        if (!reply.isError())
            m_owner = reply.value();
    });
}

void DBusNotificationCenter::readCapabilities()
{
    auto *watcher = new QDBusPendingCallWatcher(m_session.asyncCall(notificationsCall(QStringLiteral("GetCapabilities"))),
                                                this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        const auto list = reply.isError() ? QStringList() : reply.value();
        const QSet<QString> capabilities(list.begin(), list.end());
        if (capabilities == m_capabilities)
            return;
        m_capabilities = capabilities;
        Q_EMIT capabilitiesChanged();
    });
}

QCoro::Task<NotificationAccessReading> DBusNotificationCenter::reading()
{
    // There is no permission prompt: a server that answers shows alerts, and without one nothing is known.
    QPointer<DBusNotificationCenter> self(this);
    const QDBusPendingReply<QStringList> reply =
        co_await answered(m_session.asyncCall(notificationsCall(QStringLiteral("GetCapabilities"))));
    if (reply.isError())
        co_return NotificationAccessReading{4, false};
    if (self) {
        const auto list = reply.value();
        self->m_capabilities = QSet<QString>(list.begin(), list.end());
    }
    co_return NotificationAccessReading{2, true};
}

QStringList DBusNotificationCenter::notifyActions(const QList<NotificationAction> &actions,
                                                  const QSet<QString> &capabilities)
{
    if (!capabilities.contains(QStringLiteral("actions")))
        return {};
    QStringList list{QStringLiteral("default"), QStringLiteral("Open")};
    for (const auto &action : actions) {
        if (action.textInput) {
            if (capabilities.contains(inlineReply))
                list << inlineReply << action.title;
            continue;
        }
        list << action.identifier << action.title;
    }
    return list;
}

QString DBusNotificationCenter::notifyBody(const QString &body, const QSet<QString> &capabilities)
{
    return capabilities.contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body;
}

QCoro::Task<void> DBusNotificationCenter::add(QString identifier, NotificationContent content, int delaySeconds)
{
    QPointer<DBusNotificationCenter> self(this);
    if (delaySeconds > 0)
        co_await sleepFor(std::chrono::seconds(delaySeconds));
    requireAlive(self);

    const auto category = m_categories.value(content.categoryIdentifier);
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quillmar")}};
    // A request's notice stays on screen and in the list after an action until its answer is confirmed.
    const bool approval = content.userInfo.value(u"quillmarApproval") == QJsonValue(true);
    if (approval)
        hints.insert(QStringLiteral("resident"), true);
    for (const auto &action : category.actions) {
        if (action.textInput) {
            hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), action.placeholder);
            hints.insert(QStringLiteral("x-kde-reply-submit-button-text"), action.buttonTitle);
        }
    }
    const uint replaces = m_ids.value(identifier);
    auto call = notificationsCall(QStringLiteral("Notify"));
    call << QStringLiteral("Quillmar") << replaces << QStringLiteral("quillmar") << content.title
         << notifyBody(content.body, m_capabilities) << notifyActions(category.actions, m_capabilities) << hints
         << int(approval ? 0 : -1);
    const QDBusPendingReply<uint> reply = co_await answered(m_session.asyncCall(call));
    if (reply.isError())
        throw QuillmarError(QStringLiteral("Quillmar"), 1, reply.error().message());
    requireAlive(self);
    const auto id = reply.value();
    if (replaces && replaces != id)
        m_shown.remove(replaces);
    m_ids.insert(identifier, id);
    m_shown.insert(id, Shown{identifier, content.userInfo});
}

void DBusNotificationCenter::remove(const QStringList &identifiers)
{
    for (const auto &identifier : identifiers) {
        const auto id = m_ids.take(identifier);
        if (!id)
            continue;
        m_shown.remove(id);
        m_tokens.remove(id);
        m_session.asyncCall(notificationsCall(QStringLiteral("CloseNotification")) << id);
    }
}

void DBusNotificationCenter::setCategories(const QList<NotificationCategory> &categories)
{
    m_categories.clear();
    for (const auto &category : categories)
        m_categories.insert(category.identifier, category);
}

QStringList DBusNotificationCenter::settingsCommand(const QString &currentDesktop)
{
    const auto desktops = currentDesktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const auto &desktop : desktops) {
        if (desktop == QLatin1String("GNOME") || desktop == QLatin1String("UNITY") ||
            desktop == QLatin1String("BUDGIE"))
            return {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")};
        if (desktop == QLatin1String("KDE"))
            return {QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")};
        if (desktop == QLatin1String("XFCE"))
            return {QStringLiteral("xfce4-notifyd-config")};
    }
    return {};
}

QCoro::Task<bool> DBusNotificationCenter::openSettings()
{
    const auto command =
        settingsCommand(QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP")));
    if (command.isEmpty())
        co_return false;
    co_return QProcess::startDetached(command.first(), command.mid(1));
}

QCoro::Task<bool> DBusNotificationCenter::screenLocked()
{
    auto hint = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    hint << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("LockedHint");
    const QDBusPendingReply<QDBusVariant> logind = co_await answered(m_system.asyncCall(hint, lockProbeMilliseconds));
    if (!logind.isError() && logind.value().variant().typeId() == QMetaType::Bool)
        co_return logind.value().variant().toBool();
    const auto active =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetActive"));
    const QDBusPendingReply<bool> saver = co_await answered(m_session.asyncCall(active, lockProbeMilliseconds));
    co_return !saver.isError() && saver.value();
}

bool DBusNotificationCenter::fromOwner() const
{
    return !m_owner.isEmpty() && calledFromDBus() && message().service() == m_owner;
}

void DBusNotificationCenter::answer(uint id, const QString &action, std::optional<QString> text)
{
    const auto shown = m_shown.constFind(id);
    if (shown == m_shown.constEnd())
        return;
    NotificationResponse response{shown->identifier, shown->userInfo, action, std::move(text), m_tokens.take(id)};
    Q_EMIT responded(response);
}

void DBusNotificationCenter::onActionInvoked(uint id, const QString &key)
{
    if (!fromOwner())
        return;
    answer(id, key == QLatin1String("default") ? defaultAction : key, std::nullopt);
}

void DBusNotificationCenter::onNotificationReplied(uint id, const QString &text)
{
    if (!fromOwner())
        return;
    answer(id, replyAction, text);
}

void DBusNotificationCenter::onActivationToken(uint id, const QString &token)
{
    if (fromOwner() && m_shown.contains(id))
        m_tokens.insert(id, token);
}

void DBusNotificationCenter::onNotificationClosed(uint id, uint reason)
{
    if (!fromOwner())
        return;
    // 2: the user dismissed it.
    if (reason == 2)
        answer(id, dismissAction, std::nullopt);
    const auto shown = m_shown.take(id);
    m_tokens.remove(id);
    if (m_ids.value(shown.identifier) == id)
        m_ids.remove(shown.identifier);
}
