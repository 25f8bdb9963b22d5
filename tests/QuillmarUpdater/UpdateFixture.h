#pragma once

#include "FakeBridge.h"
#include "UpdateController.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// Feeds and downloads signed at test time by the real minisign, with keys made for the test, served on
// 127.0.0.1 by FakeBridge.
struct UpdateFixture
{
    struct Key
    {
        QString publicKey; // the key file's text
        QString secretPath;
    };

    UpdateFixture()
    {
        key = makeKey(QStringLiteral("ours"));
        otherKey = makeKey(QStringLiteral("theirs"));
    }

    static bool minisignAvailable() { return !QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty(); }

    Key makeKey(const QString &name) const
    {
        const auto pub = folder.filePath(name + QStringLiteral(".pub"));
        const auto sec = folder.filePath(name + QStringLiteral(".key"));
        run({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub, QStringLiteral("-s"), sec});
        return {QString::fromUtf8(read(pub)), sec};
    }

    // The ".minisig" text of `bytes` under `signer`; `legacy` signs the file itself rather than its hash.
    QByteArray sign(const QByteArray &bytes, const Key &signer, bool legacy = false) const
    {
        const auto path = folder.filePath(QStringLiteral("signed-%1").arg(++signedCount));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"), signer.secretPath, QStringLiteral("-m"),
                              path, QStringLiteral("-t"), QStringLiteral("release feed")};
        if (legacy)
            arguments.append(QStringLiteral("-l"));
        run(arguments);
        return read(path + QStringLiteral(".minisig"));
    }

    static void run(const QStringList &arguments)
    {
        QProcess minisign;
        minisign.start(QStringLiteral("minisign"), arguments);
        minisign.closeWriteChannel();
        if (!minisign.waitForFinished(TestWait::hang) || minisign.exitCode() != 0)
            qFatal("minisign %s failed: %s", qPrintable(arguments.join(' ')), minisign.readAllStandardError().constData());
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString url(const QString &path) const { return server.endpoint() + path; }

    static QByteArray feed(const QList<QJsonObject> &releases)
    {
        QJsonArray array;
        for (const auto &release : releases)
            array.append(release);
        return QJsonDocument(QJsonObject{{QStringLiteral("releases"), array}}).toJson(QJsonDocument::Compact);
    }

    QJsonObject release(const QString &build, const QString &displayVersion, qint64 size,
                        const QString &path = QStringLiteral("/Quillmar-2.0.tar.gz")) const
    {
        return {{QStringLiteral("build"), build},
                {QStringLiteral("displayVersion"), displayVersion},
                {QStringLiteral("url"), url(path)},
                {QStringLiteral("size"), double(size)}};
    }

    // `bytes` at `path`, with `signature` beside it at `path` + ".minisig" unless it is empty.
    void serve(const QString &path, const QByteArray &bytes, const QByteArray &signature)
    {
        server.route("GET", path, FakeBridge::Reply::bytes(bytes));
        if (!signature.isEmpty())
            server.route("GET", path + QStringLiteral(".minisig"), FakeBridge::Reply::bytes(signature));
    }

    AppInfo info(const QString &build = QStringLiteral("5")) const
    {
        return {QStringLiteral("dev.example.Notes"), QStringLiteral("1.0"), build, QStringLiteral("Notes"),
                url(QStringLiteral("/feed.json")), key.publicKey};
    }

    UpdateOptions options() const
    {
        UpdateOptions options;
        options.allowLoopbackHttp = true;
        options.downloadFolder = folder.filePath(QStringLiteral("Downloads"));
        return options;
    }

    QStringList downloads() const
    {
        return QDir(folder.filePath(QStringLiteral("Downloads"))).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir folder;
    FakeBridge server;
    Key key;
    Key otherKey;
    mutable int signedCount = 0;
};
