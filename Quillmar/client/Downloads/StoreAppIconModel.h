#pragma once

#include "Core/Async.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

class BridgeClient;

// The picture of one app of a bridge's store: the icon the bridge serves at "/apps/icon/<icon>", fetched over
// the direct connection only. Failures are silent; the last accepted body stays until a newer one comes.
class StoreAppIconModel : public QObject
{
    Q_OBJECT

public:
    // Bodies of 2 MiB or more are never kept.
    static constexpr qint64 maxIconBytes = 2097151;

    StoreAppIconModel(BridgeClient *remote, const QString &icon = {}, QObject *parent = nullptr);
    ~StoreAppIconModel() override;

    const QString &icon() const { return m_icon; }
    // A changed icon loads again while the picture is on screen; the old picture stays until then.
    void setIcon(const QString &icon);
    // The last accepted body; empty before one.
    const QByteArray &data() const { return m_data; }
    // The body as an image; null when it is none (the placeholder shows).
    const QImage &image() const { return m_image; }

    // One request for the icon; its only effect is to replace the data.
    QCoro::Task<void> load(CancellationToken cancel = {});
    // The picture came on screen or left it: a load runs while it is shown.
    void setShown(bool shown);

Q_SIGNALS:
    void dataChanged();

private:
    static QCoro::Task<void> run(QPointer<StoreAppIconModel> self, CancellationToken cancel);
    void restart();

    QPointer<BridgeClient> m_remote;
    QString m_icon;
    QByteArray m_data;
    QImage m_image;
    bool m_shown = false;
    TaskHandle m_task;
};
