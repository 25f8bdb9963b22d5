#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// Copies a downloaded file to where the user chose, off the main thread. The copy is written to
// ".quillmar-<UUID>" beside the destination, synced and then renamed over it, so an existing file of that
// name stays whole until the new one is. Returns the destination; throws the failure with nothing left
// behind. A destination that is the source itself is success without a write; a folder is refused.
QCoro::Task<QString> saveCopy(QString source, QString destination);

// The save presenter's step after a confirmed panel: the copy, then the destination's folder is remembered
// as the next starting folder (a folder that cannot be remembered does not fail the save).
QCoro::Task<QString> saveDownload(QString source, QString destination);
