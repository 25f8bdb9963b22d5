#include "DesktopControl/DesktopState.h"

#include "Core/Observable.h"

void DesktopState::showWindow(const QImage &image, double aspect, const QJsonObject &frame)
{
    assignProperty(this, m_desktopImage, image, &DesktopState::desktopImageChanged);
    assignProperty(this, m_desktopAspect, aspect, &DesktopState::desktopAspectChanged);
    m_desktopFrame = frame;
}

void DesktopState::setBrowserProject(const QString &project)
{
    assignProperty(this, m_browserProject, project, &DesktopState::browserProjectChanged);
}

void DesktopState::setBrowserThread(const QString &thread)
{
    assignProperty(this, m_browserThread, thread, &DesktopState::browserThreadChanged);
}
