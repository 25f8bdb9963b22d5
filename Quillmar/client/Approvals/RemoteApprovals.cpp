// The client's answers and application rules, as screens call them on a machine's client; the work is
// its approvals part's.

#include "Approvals/ApprovalsState.h"
#include "Approvals/ServerRequest.h"
#include "BridgeClient/Remote.h"

QCoro::Task<void> Remote::replyToRequest(ServerRequest serverRequest, QJsonObject result)
{
    return approvals().replyToRequest(std::move(serverRequest), std::move(result));
}

QCoro::Task<void> Remote::setApplicationApproval(QString application, bool enabled)
{
    return approvals().setApplicationApproval(std::move(application), enabled);
}
