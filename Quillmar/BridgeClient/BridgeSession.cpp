#include "BridgeClient/BridgeSession.h"

#include <QNetworkReply>
#include <QTimer>

BridgeSession::BridgeSession(int resourceTimeoutSeconds, QObject *parent)
    : QNetworkAccessManager(parent), m_resourceTimeoutSeconds(resourceTimeoutSeconds)
{}

QNetworkReply *BridgeSession::createRequest(Operation operation, const QNetworkRequest &request,
                                            QIODevice *outgoingData)
{
    auto adjusted = request;
    adjusted.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    adjusted.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    auto *reply = QNetworkAccessManager::createRequest(operation, adjusted, outgoingData);
    if (m_invalidated) {
        reply->setProperty(invalidatedProperty, true);
        QTimer::singleShot(0, reply, [reply] { reply->abort(); });
        return reply;
    }
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply] {
        reply->setProperty(resourceTimedOutProperty, true);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(std::chrono::seconds(m_resourceTimeoutSeconds));
    return reply;
}

void BridgeSession::invalidateAndCancel()
{
    m_invalidated = true;
    for (auto *reply : findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly)) {
        if (reply->isFinished())
            continue;
        reply->setProperty(invalidatedProperty, true);
        reply->abort();
    }
}
