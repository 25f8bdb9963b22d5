#pragma once

#include <QProcess>
#include <QString>

// A private X server (Xvfb) for tests that need real windows: it picks a free display number itself and
// tells it on a pipe. `name()` is empty when Xvfb could not be started.
class XvfbDisplay
{
public:
    explicit XvfbDisplay(const QString &geometry = QStringLiteral("1920x1080x24"));
    ~XvfbDisplay();

    // ":N"
    const QString &name() const { return m_name; }
    QString failure() const { return m_failure; }

private:
    QProcess m_server;
    QString m_name;
    QString m_failure;
};
