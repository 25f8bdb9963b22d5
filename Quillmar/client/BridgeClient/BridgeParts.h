#pragma once

#include "Approvals/ApprovalsState.h"
#include "Chats/ChatsState.h"
#include "DesktopControl/DesktopState.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueState.h"
#include "Usage/UsageState.h"

class BridgeLink;
class Clock;

// The parts of one bridge client, each made after the parts it depends on and handed them.
class BridgeParts
{
public:
    BridgeParts(BridgeLink &link, Clock &clock);

    UsageState usage;
    ApprovalsState approvals;
    DesktopState desktop;
    QueueState queue;
    ChatsState chats;
    ProjectsState projects;

    // Starts the queue's pump, which also reports the chats' read marks.
    void startBackgroundWork();
    // Forgets everything of the previous bridge.
    void resetForNewBridge();
};
