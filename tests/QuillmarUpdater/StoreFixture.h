#pragma once

#include "QuillmarReportStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <sys/stat.h>

// A store on three folders of a temporary directory, driven on the test's own thread.
struct StoreFixture
{
    explicit StoreFixture(
        AppInfo info = {QStringLiteral("dev.example.Notes"), QStringLiteral("1.2"), QStringLiteral("7"), {}, {}, {}})
        : store(std::move(info), folder.filePath(QStringLiteral("base")), folder.filePath(QStringLiteral("spool")),
                folder.filePath(QStringLiteral("crashes")))
    {
        store.setClock([this] { return now; });
    }

    QString base(const QString &name = {}) const { return folder.filePath(QStringLiteral("base/") + name); }
    QString spool(const QString &name = {}) const { return folder.filePath(QStringLiteral("spool/") + name); }
    QString crashes(const QString &name = {}) const { return folder.filePath(QStringLiteral("crashes/") + name); }

    static QStringList files(const QString &path)
    {
        return QDir(path).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QJsonObject readObject(const QString &path) { return QJsonDocument::fromJson(read(path)).object(); }

    static int mode(const QString &path)
    {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }

    // The objects now in the outbox that are reports (not launch records).
    QList<QJsonObject> deliveredReports() const
    {
        QList<QJsonObject> reports;
        for (const auto &name : files(spool())) {
            const auto object = readObject(spool(name));
            if (object.value(QStringLiteral("kind")).toString() != QLatin1String("launch"))
                reports.append(object);
        }
        return reports;
    }

    QTemporaryDir folder;
    QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    QuillmarReportStore store;
};
