#pragma once

#include "BridgeClient/Project.h"

#include <QPointer>
#include <QPushButton>

class BridgeClient;

// "Copy project link": puts the link of a project on the clipboard. Disabled while no valid link can be
// made, e.g. before the client has learned its bridge's identity.
class ProjectLinkControl : public QPushButton
{
    Q_OBJECT

public:
    ProjectLinkControl(BridgeClient *remote, Project project, QWidget *parent = nullptr);

    void copyLink();

private:
    void refresh();

    QPointer<BridgeClient> m_remote;
    Project m_project;
};
