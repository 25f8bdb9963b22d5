#include "IOSInstalls/InstallLinksBus.h"

InstallLinksBus &InstallLinksBus::instance()
{
    static auto *bus = new InstallLinksBus;
    return *bus;
}

void InstallLinksBus::post(const QString &profileID)
{
    Q_EMIT instance().linksChanged(profileID);
}
