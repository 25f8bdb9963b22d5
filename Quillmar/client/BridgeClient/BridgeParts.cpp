#include "BridgeClient/BridgeParts.h"

BridgeParts::BridgeParts(BridgeLink &link, Clock &clock)
    : usage(link), approvals(link), desktop(link), queue(link, clock), chats(link, queue, approvals, usage, clock),
      projects(link, chats)
{
    queue.attachChats(chats);
}

void BridgeParts::startBackgroundWork()
{
    queue.startPump([chats = &chats] { return chats->syncCompletionReads(); });
}

void BridgeParts::resetForNewBridge()
{
    queue.resetForNewBridge();
    chats.resetForNewBridge();
    approvals.resetForNewBridge();
    projects.resetForNewBridge();
}
