#pragma once

#include "Platform/DesktopSystem.h"

#include <QDBusConnection>
#include <chrono>
#include <optional>

class QDBusMessage;

// Another application's accessible objects on the accessibility bus (AT-SPI), read by the names the
// desktop-control rules use: roles and attributes in their "AX" form.
class AtspiTree
{
public:
    AtspiTree();
    ~AtspiTree();

    bool busAnswers();
    // Each call waits at most this long for the application's answer.
    void setTimeout(std::chrono::milliseconds timeout);

    // The top-level objects of the application that the process `pid` runs.
    std::optional<QList<AccessibleElement>> windows(qint64 pid);
    QVariant attribute(const AccessibleElement &element, const QString &name);
    // The application's window that is active, and the object that holds the keyboard focus in it.
    std::optional<AccessibleElement> focusedWindow(qint64 pid);
    std::optional<AccessibleElement> focusedElement(qint64 pid);
    // "AXValue" replaces an editable text; "AXFocused" true asks for the keyboard focus.
    bool setAttribute(const AccessibleElement &element, const QString &name, const QVariant &value);
    // "AXPress" runs the object's press action.
    bool perform(const AccessibleElement &element, const QString &action);
    // Calls that timed out or found no bus; an object without the asked interface does not count.
    quint64 unansweredCalls() const { return m_unanswered; }

private:
    std::optional<QDBusConnection> connection();
    // The reply, with a time-out or a lost bus counted as unanswered.
    QDBusMessage counted(QDBusMessage reply);
    std::optional<QDBusMessage> call(const AccessibleElement &element, const QString &interface, const QString &method,
                                     const QVariantList &arguments = {}, std::optional<int> timeout = {});
    QVariant property(const AccessibleElement &element, const QString &interface, const QString &name);
    std::optional<QList<AccessibleElement>> children(const AccessibleElement &element);
    std::optional<uint> role(const AccessibleElement &element);
    QList<uint> states(const AccessibleElement &element);

    QString m_connectionName;
    bool m_connected = false;
    bool m_tried = false;
    // Until an action sets its own, a bus that does not answer soon counts as absent.
    int m_timeout = 2000;
    quint64 m_unanswered = 0;
};
