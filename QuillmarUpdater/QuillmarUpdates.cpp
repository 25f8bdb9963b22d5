#include "QuillmarUpdater/QuillmarUpdates.h"

namespace QuillmarUpdates {
// The report store and the update component arrive with their own work; until then this is a no-op.
void start() {}
} // namespace QuillmarUpdates
