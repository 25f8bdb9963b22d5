#pragma once

#include "Approvals/ServerRequest.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// A pending request in the user's words. Built afresh from the request wherever one is shown; it reads
// nothing else and never fails. The agent's own texts enter only through plainText(), whole or not at
// all; fixed texts stand in for those that do not pass. The command and the file changes never appear.
struct ApprovalSummary
{
    explicit ApprovalSummary(const ServerRequest &request);

    // The text trimmed at both ends when it is one plain line the user can read safely: a JSON string,
    // not empty, at most 1200 user-perceived characters, without line breaks, "`", "$(", a leading
    // "#!/", " && " or "; ". None otherwise.
    static std::optional<QString> plainText(const QJsonValue &value);

    QString title;
    QString explanation;
    QString scope;
    // The agent's reason, when it says more than the explanation.
    std::optional<QString> purpose;
    // "Label: value" lines.
    QStringList details;
    // One line for lists and banners.
    QString preview;
};
