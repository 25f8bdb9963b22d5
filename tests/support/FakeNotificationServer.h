#pragma once

// A desktop notification server on a private bus: the capabilities a test gives it, every Notify and
// CloseNotification recorded, and the four signals sent as a real server sends them. Beside it, a screen
// saver and logind's session, whose lock states a test sets.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice
    {
        QString application;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;
    };

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")})
        : capabilities(std::move(capabilities))
    {}

    // Gives the name back, so that the next server of the test can take it.
    ~FakeNotificationServer() override
    {
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }

    bool serve(QDBusConnection connection)
    {
        m_connection = connection;
        return connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                         QDBusConnection::ExportAllSlots) &&
               connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QStringList capabilities;
    QList<Notice> notices;
    QList<uint> closed;

    // Sends a signal of the interface from this server, or from `from` when another client forges it.
    void emitSignal(const QString &name, const QVariantList &arguments, std::optional<QDBusConnection> from = {})
    {
        auto message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                  QStringLiteral("org.freedesktop.Notifications"), name);
        message.setArguments(arguments);
        (from ? *from : m_connection).send(message);
    }

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }

    uint Notify(const QString &application, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(icon);
        const uint id = replaces ? replaces : ++m_lastID;
        notices.append({application, replaces, summary, body, actions, hints, timeout, id});
        return id;
    }

    void CloseNotification(uint id) { closed.append(id); }

private:
    QDBusConnection m_connection{QString()};
    uint m_lastID = 0;
};

class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    bool active = false;

    bool serve(QDBusConnection connection)
    {
        return connection.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this,
                                         QDBusConnection::ExportAllSlots) &&
               connection.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }

public Q_SLOTS:
    bool GetActive() { return active; }
};

// logind's own session ("auto"), on the bus that stands in for the system bus.
class FakeLoginSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)

public:
    bool locked = false;
    bool lockedHint() const { return locked; }

    bool serve(QDBusConnection connection)
    {
        return connection.registerObject(QStringLiteral("/org/freedesktop/login1/session/auto"), this,
                                         QDBusConnection::ExportAllProperties) &&
               connection.registerService(QStringLiteral("org.freedesktop.login1"));
    }
};
