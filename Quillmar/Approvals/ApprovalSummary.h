#pragma once

#include "Approvals/ServerRequest.h"

#include <QString>

// A pending request in the user's words: what the agent wants (the title) and the few lines it wants it
// for (the preview). Built from any request, whatever its shape; every text in it is the bridge's,
// shown as plain text.
struct ApprovalSummary
{
    explicit ApprovalSummary(const ServerRequest &request);

    QString title;
    QString preview;
};
