#include "App/AppSettings.h"

#include "Platform/UserDefaults.h"

const QString AppSettings::openInFullScreenKey = QStringLiteral("openInFullScreen");

AppSettings::AppSettings(QObject *parent) : QObject(parent)
{
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == openInFullScreenKey)
            Q_EMIT openInFullScreenChanged();
    });
}

bool AppSettings::openInFullScreen() const
{
    return UserDefaults::standard().boolFor(openInFullScreenKey);
}

void AppSettings::setOpenInFullScreen(bool enabled)
{
    UserDefaults::standard().setBool(openInFullScreenKey, enabled);
}
