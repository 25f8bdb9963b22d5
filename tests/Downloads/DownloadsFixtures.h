#pragma once

// A client of the in-process fake bridge with projects, for the Downloads tests.

#include "ConnectedFakeClient.h"
#include "Projects/ProjectsState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <memory>

namespace DownloadsTest {

inline QJsonObject project(const QString &id, const QString &name, const QString &path = {},
                           const QString &kind = QStringLiteral("folder"))
{
    return {{"id", id}, {"name", name}, {"path", path.isEmpty() ? QStringLiteral("/p/") + id : path}, {"kind", kind}};
}

inline void setProjects(Remote &remote, const QList<QJsonObject> &projects)
{
    remote.projects().applyProjects(projects);
}

inline QJsonObject artifact(const QString &id, bool latest = false)
{
    return {{"id", id},         {"name", id + QStringLiteral(".deb")},
            {"kind", "deb"},    {"version", "1.0"},
            {"build", "1"},     {"relativePath", QStringLiteral("dist/") + id + QStringLiteral(".deb")},
            {"modified", 60.0}, {"latest", latest}};
}

inline FakeBridge::Reply catalogue(const QList<QJsonObject> &artifacts, const QJsonObject &version = {})
{
    QJsonArray list;
    for (const auto &each : artifacts)
        list.append(each);
    return FakeBridge::Reply::json({{"artifacts", list}, {"projectVersion", version}});
}

inline void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A Debian package built by dpkg-deb from `files` (path in the package -> bytes) into `deb`; false when it
// could not be built.
inline bool buildPackage(const QString &deb, const QString &control, const QHash<QString, QByteArray> &files = {})
{
    const auto tree = deb + QStringLiteral(".tree");
    write(tree + QStringLiteral("/DEBIAN/control"), control.toUtf8());
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        write(tree + QLatin1Char('/') + it.key(), it.value());
    QDir().mkpath(QFileInfo(deb).absolutePath());
    const int status = QProcess::execute(
        QStringLiteral("dpkg-deb"),
        {QStringLiteral("--root-owner-group"), QStringLiteral("-Zgzip"), QStringLiteral("--build"), tree, deb});
    QDir(tree).removeRecursively();
    return status == 0;
}

} // namespace DownloadsTest
