#include "Downloads/StoreAppIconModel.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BridgeURLRequest.h"

StoreAppIconModel::StoreAppIconModel(BridgeClient *remote, const QString &icon, QObject *parent)
    : QObject(parent), m_remote(remote), m_icon(icon)
{}

StoreAppIconModel::~StoreAppIconModel()
{
    m_task.cancel();
}

void StoreAppIconModel::setIcon(const QString &icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    if (m_shown)
        restart();
}

void StoreAppIconModel::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown)
        restart();
    else
        m_task.cancel();
}

void StoreAppIconModel::restart()
{
    m_task.cancel();
    const QPointer<StoreAppIconModel> self(this);
    m_task = TaskHandle::start([self](CancellationToken cancel) { return run(self, std::move(cancel)); });
}

QCoro::Task<void> StoreAppIconModel::load(CancellationToken cancel)
{
    return run(QPointer<StoreAppIconModel>(this), std::move(cancel));
}

QCoro::Task<void> StoreAppIconModel::run(QPointer<StoreAppIconModel> self, CancellationToken cancel)
{
    if (!self || self->m_icon.isEmpty() || !self->m_remote || !self->m_remote->connected())
        co_return;
    const QPointer<BridgeClient> remote = self->m_remote;
    std::optional<BridgeReply> reply;
    try {
        // The name is one path segment: a "/", "?" or ".." in it cannot aim the token at another route.
        const auto path = QStringLiteral("/apps/icon/") + pathSegment(self->m_icon);
        reply = co_await remote->fetchDirect(path, maxIconBytes, 10, cancel);
    } catch (const std::exception &) {
        co_return; // a relay profile, a refused endpoint, an unusable name or a failed fetch: the placeholder stays
    }
    if (!self || reply->status != 200 || reply->body.size() > maxIconBytes)
        co_return;
    self->m_data = reply->body;
    self->m_image = QImage::fromData(self->m_data);
    Q_EMIT self->dataChanged();
}
