#include "QuillmarReports.h"

#include "CrashHandler.h"
#include "QuillmarReportStore.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace {
// The one store of the process and its worker thread: created on first use, joined at exit.
struct SharedStore
{
    SharedStore() = default;
    ~SharedStore() { stop(); }

    QuillmarReportStore *store()
    {
        QMutexLocker locker(&mutex);
        if (!instance) {
            thread = new QThread;
            thread->setObjectName(QStringLiteral("Quillmar.appReports"));
            instance = new QuillmarReportStore(info);
            instance->moveToThread(thread);
            thread->start();
            if (auto *application = QCoreApplication::instance())
                QObject::connect(application, &QCoreApplication::aboutToQuit, application, [this] { stop(); });
        }
        return instance;
    }

    void stop()
    {
        QMutexLocker locker(&mutex);
        if (!thread)
            return;
        // Quits after the work already queued. Once the application is gone (a program that never quit its
        // loop, ending in its static destructors) no queued call reaches the thread: it ends at once.
        auto *ending = thread;
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(
                instance, [ending] { ending->quit(); }, Qt::QueuedConnection);
        else
            ending->quit();
        thread->wait();
        delete instance;
        delete thread;
        thread = nullptr;
        instance = nullptr;
        stopped = true;
    }

    template <typename Work> void queue(Work work)
    {
        if (stopped)
            return;
        auto *target = store();
        QMetaObject::invokeMethod(
            target, [target, work] { work(*target); }, Qt::QueuedConnection);
    }

    QMutex mutex;
    AppInfo info;
    QThread *thread = nullptr;
    QuillmarReportStore *instance = nullptr;
    bool stopped = false;
};

SharedStore &shared()
{
    static SharedStore store;
    return store;
}
} // namespace

namespace QuillmarReports {

void setAppInfo(const AppInfo &info)
{
    QMutexLocker locker(&shared().mutex);
    if (!shared().instance)
        shared().info = info;
}

AppInfo appInfo()
{
    QMutexLocker locker(&shared().mutex);
    return shared().info;
}

void start()
{
    shared().queue([](QuillmarReportStore &store) {
        // Debian keeps no crash reports by default: the process writes its own, read at the next start.
        if (!store.started())
            CrashHandler::install(store.crashFolder(), store.identifier(), store.info().version, store.info().build);
        store.start();
    });
}

void log(const QString &message)
{
    shared().queue([message](QuillmarReportStore &store) { store.appendLog(message); });
}

void failure(const QString &errorDescription, const QString &source, QuillmarFailureCause cause)
{
    shared().queue([=](QuillmarReportStore &store) { store.recordFailure(cause, source, errorDescription); });
}

void reportBug(const QString &title, const QString &detail)
{
    shared().queue([=](QuillmarReportStore &store) {
        store.writeReport({QStringLiteral("bug"), title, detail, QStringLiteral("userReported"), {}, {}, {}});
    });
}

void finish()
{
    shared().stop();
}

} // namespace QuillmarReports
