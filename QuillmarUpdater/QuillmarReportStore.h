#pragma once

#include "AppInfo.h"
#include "QuillmarFailureCause.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QTimer;

// The report store of one process. Its methods run on the thread that owns it: the shared store
// lives on a worker thread of its own, so its callers never wait on the disk.
class QuillmarReportStore : public QObject
{
    Q_OBJECT

public:
    struct Report
    {
        QString kind;
        QString title;
        QString detail;
        QString cause;
        std::optional<QString> sourceID;
        std::optional<QString> version;
        std::optional<QString> build;
    };

    static constexpr qint64 logLimit = 1048576;
    static constexpr int sentLimit = 200;
    static constexpr int redactLimit = 65536;
    static constexpr int logTail = 12000;
    static constexpr int deliveryIntervalMs = 30000;
    static constexpr int crashFileLimit = 500;
    static constexpr qint64 crashSizeLimit = 2097152;
    static constexpr qint64 crashAgeSeconds = 604800;
    static constexpr int seenLimit = 1000;

    // Missing folders take their defaults (see the folder functions below).
    explicit QuillmarReportStore(AppInfo info, std::optional<QString> base = std::nullopt,
                                 std::optional<QString> spool = std::nullopt,
                                 std::optional<QString> crashFolder = std::nullopt, QObject *parent = nullptr);

    static QString defaultBase(const QString &identifier);
    static QString defaultSpool();
    static QString defaultCrashFolder();

    const AppInfo &info() const { return m_info; }
    const QString &identifier() const { return m_identifier; }
    const QString &base() const { return m_base; }
    const QString &spool() const { return m_spool; }
    const QString &crashFolder() const { return m_crashFolder; }
    bool started() const { return m_timer != nullptr; }

    // The clock of log lines and of the crash scan's age test.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    void start();
    void appendLog(const QString &text);
    void writeLaunchRecord();
    void scanCrashReports();
    void deliverPending();
    void recordFailure(QuillmarFailureCause cause, const QString &source, const QString &errorDescription);
    bool writeReport(const Report &report);

    static QString redact(const QString &text);
    // The first or last `count` user-perceived characters.
    static QString leadingCharacters(const QString &text, int count);
    static QString trailingCharacters(const QString &text, int count);
    // A fresh id: a random UUID in upper case, without braces.
    static QString freshID();

private:
    AppInfo m_info;
    QString m_identifier;
    QString m_base;
    QString m_spool;
    QString m_crashFolder;
    QTimer *m_timer = nullptr;
    std::function<QDateTime()> m_now;
};
