#include "QuillmarUpdater/QuillmarUpdates.h"

namespace QuillmarUpdates {
// The report store and the update component arrive with their own work; until then both are no-ops.
void start() {}
void checkForUpdates() {}
} // namespace QuillmarUpdates
