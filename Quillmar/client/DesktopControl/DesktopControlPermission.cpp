#include "DesktopControl/DesktopControlPermission.h"

#include "Platform/DesktopSystem.h"

void DesktopControlPermission::request() const
{
    if (m_ask)
        setDesktopControlAllowed(m_ask());
}
