#pragma once

// A private session bus (dbus-daemon) for one test class, and a stand-in file manager on it that records
// the items it was asked to show.

#include "WaitBound.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

class PrivateSessionBus
{
public:
    enum class Services
    {
        // The session's activatable services, as the desktop's own bus has them.
        Standard,
        // None: a name nobody owns fails at once and never starts a program of this computer.
        None
    };

    // Starts the daemon; false when it is not installed or did not start.
    bool start(Services services = Services::Standard)
    {
        const auto program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return false;
        QStringList arguments{QStringLiteral("--session")};
        if (services == Services::None) {
            QFile configuration(m_folder.filePath(QStringLiteral("bus.conf")));
            if (!configuration.open(QIODevice::WriteOnly))
                return false;
            // moc reads this header: a raw string would end its parse early.
            configuration.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>session</type>\n"
                                "  <listen>unix:tmpdir=/tmp</listen>\n"
                                "  <auth>EXTERNAL</auth>\n"
                                "  <policy context=\"default\">\n"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow eavesdrop=\"true\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n");
            configuration.close();
            arguments = {QStringLiteral("--config-file=") + configuration.fileName()};
        }
        m_daemon.start(program,
                       arguments + QStringList{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // The address may come in pieces on a loaded machine: wait for its whole line.
        QDeadlineTimer deadline(TestWait::hang);
        while (!m_daemon.canReadLine() && !deadline.hasExpired() && m_daemon.state() != QProcess::NotRunning)
            m_daemon.waitForReadyRead(1000);
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return !m_address.isEmpty();
    }

    ~PrivateSessionBus()
    {
        for (const auto &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }

    // A connection of its own to the bus, under the given name.
    QDBusConnection connect(const QString &name)
    {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

    const QString &address() const { return m_address; }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// The freedesktop file manager interface, answering ShowItems by recording the URIs.
class StandInFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Serves on the connection; false when the name or path could not be taken.
    bool serve(QDBusConnection connection)
    {
        return connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                         QDBusConnection::ExportAllSlots) &&
               connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }

    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};
