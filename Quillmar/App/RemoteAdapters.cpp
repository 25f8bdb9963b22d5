#include "App/RemoteAdapters.h"

#include "BridgeClient/Remote.h"
#include "Platform/UserDefaults.h"

#include <QMetaProperty>

namespace {
const QString menuBarOnlyKey = QStringLiteral("menuBarOnly");
} // namespace

namespace RemoteAdapters {
bool menuBarOnly(const Remote &)
{
    return UserDefaults::standard().boolFor(menuBarOnlyKey);
}

void setMenuBarOnly(Remote &, bool menuBarOnly)
{
    UserDefaults::standard().setBool(menuBarOnlyKey, menuBarOnly);
}

void setError(Remote &remote, const QString &message)
{
    const auto *meta = remote.metaObject();
    const auto index = meta->indexOfProperty("error");
    if (index >= 0 && meta->property(index).isWritable())
        meta->property(index).write(&remote, message);
}
} // namespace RemoteAdapters
