#include "CloudRelay/CloudStoreWorker.h"

#include <QMetaObject>

CloudStoreWorker::CloudStoreWorker(const QString &name) : m_context(new QObject)
{
    m_thread.setObjectName(name);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

CloudStoreWorker::~CloudStoreWorker()
{
    // Posted last, so every call made before it has run when the thread ends.
    post([] { QThread::currentThread()->quit(); });
    m_thread.wait();
    delete m_context;
}

void CloudStoreWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}
