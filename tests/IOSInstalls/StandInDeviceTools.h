#pragma once

// A folder of stand-in device tools: every tool name links to tests/support/device-tools/standin.py,
// which answers from the folder's "fixture.json" and records its arguments in "calls.jsonl". While it
// lives, the runner takes its tools from here.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

class StandInDeviceTools
{
public:
    explicit StandInDeviceTools(const QJsonObject &fixture = {})
    {
        for (const char *tool :
             {"idevice_id", "idevicepair", "ideviceinfo", "ideviceinstaller", "quillmar-device-wifi"})
            QFile::link(QStringLiteral(QUILLMAR_DEVICE_STANDIN), m_folder.filePath(QString::fromLatin1(tool)));
        setFixture(fixture);
        m_previous = qgetenv("QUILLMAR_DEVICE_TOOLS");
        qputenv("QUILLMAR_DEVICE_TOOLS", m_folder.path().toUtf8());
    }
    ~StandInDeviceTools()
    {
        if (m_previous.isEmpty())
            qunsetenv("QUILLMAR_DEVICE_TOOLS");
        else
            qputenv("QUILLMAR_DEVICE_TOOLS", m_previous);
    }

    QString path() const { return m_folder.path(); }

    void setFixture(const QJsonObject &fixture)
    {
        QFile file(m_folder.filePath(QStringLiteral("fixture.json")));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QJsonDocument(fixture).toJson());
    }
    QJsonObject fixture() const
    {
        QFile file(m_folder.filePath(QStringLiteral("fixture.json")));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Every tool run so far, each as its name and arguments.
    QList<QStringList> calls() const
    {
        QList<QStringList> calls;
        QFile file(m_folder.filePath(QStringLiteral("calls.jsonl")));
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        for (const auto &line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList call;
            for (const auto &part : QJsonDocument::fromJson(line).array())
                call.append(part.toString());
            calls.append(call);
        }
        return calls;
    }
    // The names of the tools run so far, in order.
    QStringList toolsRun() const
    {
        QStringList names;
        for (const auto &call : calls())
            names.append(call.value(0));
        return names;
    }
    void clearCalls() { QFile::remove(m_folder.filePath(QStringLiteral("calls.jsonl"))); }

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
};

// One device of a fixture.
inline QJsonObject standInDevice(const QString &udid, const QString &name, bool paired,
                                 const QString &deviceClass = QStringLiteral("iPhone"))
{
    return QJsonObject{{QStringLiteral("udid"), udid},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("class"), deviceClass},
                       {QStringLiteral("paired"), paired}};
}
