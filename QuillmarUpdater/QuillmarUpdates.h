#pragma once

#include <QString>
#include <functional>

class QMenu;

// The one notice of a found update, for the desktop's notification service.
struct UpdateNotice
{
    QString identifier; // "quillmar-update", the same for every version
    QString title;
    QString body;
};

// The app's updater and its menu items. Only an app whose build names an update feed and key, in a copy
// the user may replace, gets them; everywhere else every operation here does nothing.
namespace QuillmarUpdates {

// Starts the report store, then sets the updater up a second later.
void start();
// Whether this copy can have an updater at all.
bool canCheckForUpdates();
// Sets the updater up when it is not yet, then checks now with its window.
void checkForUpdates();
// Called with the display version and build of every update found, repeats included.
void setUpdateFoundHandler(std::function<void(const QString &, const QString &)> handler);
// Where the notice of a newly found version goes; without one it is only logged.
void setNoticePoster(std::function<void(const UpdateNotice &)> poster);
// An application menu of one of the app's windows: it gets "Check for Updates…" and "Report a bug…" once
// the updater is set up.
void addApplicationMenu(QMenu *menu);

} // namespace QuillmarUpdates
