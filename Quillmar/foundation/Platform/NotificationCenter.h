#pragma once

// The desktop's notification centre as the notification controller uses it. The Linux form speaks
// org.freedesktop.Notifications on the session bus; tests give a bus of their own with a stand-in server.

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

struct NotificationAction
{
    QString identifier;
    QString title;
    bool foreground = false;
    bool authenticationRequired = false;
    bool destructive = false;
    // A text-input action: the server's inline reply, with its button title and placeholder.
    bool textInput = false;
    QString buttonTitle;
    QString placeholder;

    bool operator==(const NotificationAction &) const = default;
};

struct NotificationCategory
{
    QString identifier;
    QList<NotificationAction> actions;

    bool operator==(const NotificationCategory &) const = default;
};

struct NotificationContent
{
    QString title;
    QString body;
    QString categoryIdentifier;
    QString threadIdentifier;
    QJsonObject userInfo;
};

// The authorisation status (0 not determined, 1 denied, 2 authorised, 3 provisional, 4 unknown) and
// whether alerts show.
struct NotificationAccessReading
{
    int status = 4;
    bool alertsEnabled = false;

    bool operator==(const NotificationAccessReading &) const = default;
};

// What the user did with a posted notice.
struct NotificationResponse
{
    // The identifier the notice was posted with, its user information and category.
    QString identifier;
    QJsonObject userInfo;
    // The action's identifier; defaultAction when the notice itself was clicked, dismissAction when closed.
    QString action;
    // The typed text of a text-input action.
    std::optional<QString> userText;
    // The desktop's activation token that lets the window come to the front, when the server gave one.
    QString activationToken;
};

class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    static const QString defaultAction;
    static const QString dismissAction;

    using QObject::QObject;

    // The access the desktop gives now.
    virtual QCoro::Task<NotificationAccessReading> reading() = 0;
    // Shows the notice now, or after the delay; a notice with the same identifier is replaced. Throws when
    // the server refused it or none answers.
    virtual QCoro::Task<void> add(QString identifier, NotificationContent content, int delaySeconds = 0) = 0;
    // Closes the shown notices with these identifiers; unknown ones are skipped.
    virtual void remove(const QStringList &identifiers) = 0;
    // The actions of each category; replaces every category set before.
    virtual void setCategories(const QList<NotificationCategory> &categories) = 0;
    virtual QList<NotificationCategory> categories() const = 0;
    // Opens the desktop's notification settings; false when none could be started.
    virtual QCoro::Task<bool> openSettings() = 0;
    // Whether the session's screen is locked now; false when nothing says.
    virtual QCoro::Task<bool> screenLocked() = 0;

Q_SIGNALS:
    void responded(const NotificationResponse &response);
};

// org.freedesktop.Notifications over QtDBus. Calls are asynchronous; signals count only from the name's
// current owner, so another client on the bus cannot forge an answer.
class DBusNotificationCenter : public NotificationCenter, protected QDBusContext
{
    Q_OBJECT

public:
    // The session bus for the notices and the screen saver, the system bus for logind's lock hint.
    explicit DBusNotificationCenter(QDBusConnection session = QDBusConnection::sessionBus(),
                                    QDBusConnection system = QDBusConnection::systemBus(), QObject *parent = nullptr);

    QCoro::Task<NotificationAccessReading> reading() override;
    QCoro::Task<void> add(QString identifier, NotificationContent content, int delaySeconds = 0) override;
    void remove(const QStringList &identifiers) override;
    void setCategories(const QList<NotificationCategory> &categories) override;
    QList<NotificationCategory> categories() const override { return m_categories.values(); }
    QCoro::Task<bool> openSettings() override;
    QCoro::Task<bool> screenLocked() override;

    // The server's capabilities as last read ("actions", "inline-reply", "body-markup", …).
    const QSet<QString> &capabilities() const { return m_capabilities; }
    // The server id of a shown notice, 0 when none is shown under that identifier.
    uint serverID(const QString &identifier) const { return m_ids.value(identifier); }

    // The desktop's notification settings command for XDG_CURRENT_DESKTOP; empty when none is known.
    static QStringList settingsCommand(const QString &currentDesktop);
    // The actions list of Notify: "default" then the category's, with the inline reply only where offered.
    static QStringList notifyActions(const QList<NotificationAction> &actions, const QSet<QString> &capabilities);
    // The body as the server shows it: escaped where it reads markup.
    static QString notifyBody(const QString &body, const QSet<QString> &capabilities);

Q_SIGNALS:
    void capabilitiesChanged();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &key);
    void onNotificationClosed(uint id, uint reason);
    void onNotificationReplied(uint id, const QString &text);
    void onActivationToken(uint id, const QString &token);

private:
    void readCapabilities();
    void readOwner();
    bool fromOwner() const;
    void answer(uint id, const QString &action, std::optional<QString> text);

    struct Shown
    {
        QString identifier;
        QJsonObject userInfo;
    };

    QDBusConnection m_session;
    QDBusConnection m_system;
    QSet<QString> m_capabilities;
    QString m_owner;
    QHash<QString, NotificationCategory> m_categories;
    QHash<QString, uint> m_ids;
    QHash<uint, Shown> m_shown;
    QHash<uint, QString> m_tokens;
};
