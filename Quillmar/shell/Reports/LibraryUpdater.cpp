#include "Reports/LibraryUpdater.h"

#include "QuillmarUpdates.h"

namespace LibraryUpdater {

Adapter &Adapter::shared()
{
    static Adapter adapter;
    return adapter;
}

void Adapter::checkForUpdates()
{
    QuillmarUpdates::checkForUpdates();
}

} // namespace LibraryUpdater
