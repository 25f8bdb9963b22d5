#include "LocalHost/BridgeSetupView.h"

#include "App/MessageLine.h"
#include "App/Theme.h"
#include "Core/Async.h"
#include "LocalHost/BridgeInstaller.h"
#include "LocalHost/HostFolder.h"
#include "Platform/AppPaths.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

BridgeSetupView::BridgeSetupView(QWidget *parent) : QWidget(parent), m_installer(new BridgeInstaller)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("installButton"));
    layout->addWidget(m_button, 0, Qt::AlignLeft);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(160);
    layout->addWidget(m_progress);

    auto *explanation = Theme::caption(
        QStringLiteral("Installs the bundled bridge and Python runtime in your account. Fresh installs use %1 and "
                       "~/Quillmar Projects. Existing libraries are preserved. Install and sign in to Tailscale for "
                       "remote access.")
            .arg(AppPaths::shown(bridgeHome())),
        this);
    explanation->setObjectName(QStringLiteral("explanation"));
    layout->addWidget(explanation);

    m_message = new MessageLine(this);
    m_message->setObjectName(QStringLiteral("installerMessage"));
    layout->addWidget(m_message);

    connect(m_button, &QPushButton::clicked, m_installer, [installer = m_installer] { detach(installer->install()); });
    connect(m_installer, &BridgeInstaller::workingChanged, this, &BridgeSetupView::refresh);
    connect(m_installer, &BridgeInstaller::messageChanged, this, &BridgeSetupView::refresh);
    refresh();
}

BridgeSetupView::~BridgeSetupView()
{
    if (!m_installer->working()) {
        delete m_installer;
        return;
    }
    // The run goes on without the panel; its installer goes when the run ends.
    auto *installer = m_installer;
    connect(installer, &BridgeInstaller::workingChanged, installer, [installer] {
        if (!installer->working())
            installer->deleteLater();
    });
}

void BridgeSetupView::refresh()
{
    const bool working = m_installer->working();
    m_button->setText(working ? QStringLiteral("Setting up bridge…") : QStringLiteral("Install / update bridge"));
    m_button->setEnabled(!working);
    m_progress->setVisible(working);
    m_message->setWarning(m_installer->message());
}
