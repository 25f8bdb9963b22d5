#include "CloudRelay/CloudBridgeTransport.h"

#include "CloudRelay/CloudRelay.h"

namespace {
std::unique_ptr<CloudBridgeTransport> &sharedInstance()
{
    static std::unique_ptr<CloudBridgeTransport> instance;
    return instance;
}
} // namespace

CloudBridgeTransport &CloudBridgeTransport::shared()
{
    auto &instance = sharedInstance();
    if (!instance)
        instance = std::make_unique<CloudBridgeTransport>();
    return *instance;
}

void CloudBridgeTransport::replaceShared(std::unique_ptr<CloudBridgeTransport> transport)
{
    sharedInstance() = std::move(transport);
}

QCoro::Task<CloudBridgeReply> CloudBridgeTransport::send(QString, QString, std::optional<QByteArray>, double)
{
    throw cloudError(QStringLiteral("The iCloud relay is not set up on this computer. Use a direct connection to "
                                    "this bridge for now."),
                     1);
    co_return {};
}
