#include "Projects/ProjectLinkControl.h"

#include "BridgeClient/BridgeClient.h"
#include "Kit/Icons.h"
#include "Projects/ProjectReference.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {
std::optional<ProjectReference> referenceOf(const Project &project, const BridgeClient *remote)
{
    return ProjectReference::of(project, remote ? remote->bridgeID() : QString());
}
} // namespace

ProjectLinkControl::ProjectLinkControl(BridgeClient *remote, Project project, QWidget *parent)
    : QPushButton(Icons::symbolOr(QStringLiteral("link"), QStringLiteral("insert-link")),
                  QStringLiteral("Copy project link"), parent),
      m_remote(remote), m_project(std::move(project))
{
    connect(this, &QPushButton::clicked, this, &ProjectLinkControl::copyLink);
    if (m_remote)
        connect(m_remote, &BridgeClient::bridgeIDChanged, this, &ProjectLinkControl::refresh);
    refresh();
}

void ProjectLinkControl::copyLink()
{
    const auto reference = referenceOf(m_project, m_remote);
    if (!reference)
        return;
    auto *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(reference->link());
}

void ProjectLinkControl::refresh()
{
    setEnabled(referenceOf(m_project, m_remote).has_value());
}
