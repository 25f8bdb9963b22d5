#pragma once

#include "WaitBound.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

// The colour-block test window in its own process on a test display; `lines()` is what it has reported
// so far (presses, wheel turns, keys, closing requests). Started with "--tree FILE" it serves scripted
// accessible objects instead and reports the writes, presses and focus requests they get.
class DesktopTestWindow
{
public:
    DesktopTestWindow(const QString &display, const QStringList &arguments, const QString &busAddress = {})
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        if (!busAddress.isEmpty())
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUILLMAR_DESKTOP_TEST_WINDOW), arguments);
    }
    ~DesktopTestWindow()
    {
        m_process.kill();
        m_process.waitForFinished(TestWait::hang);
    }

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Whether it ended: reading its lines may already have seen it go, and waiting then fails at once.
    bool ended() { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(TestWait::hang); }

    QStringList lines()
    {
        m_process.waitForReadyRead(0);
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        return m_lines;
    }
    bool hasLine(const QString &line) { return lines().contains(line); }
    // The text its key presses typed, in order.
    QString typed()
    {
        QString text;
        for (const auto &line : lines()) {
            if (line.startsWith(QLatin1String("text ")))
                text += QString::fromUtf8(QByteArray::fromHex(line.mid(5).toLatin1()));
        }
        return text;
    }
    void waitShown() { QTRY_VERIFY_WITH_TIMEOUT(!lines().filter(QStringLiteral("shown")).isEmpty(), TestWait::hang); }

private:
    QProcess m_process;
    QStringList m_lines;
};
