#include "LocalHost/BridgeSetupView.h"

#include "Core/Async.h"
#include "Kit/Theme.h"
#include "LocalHost/BridgeInstaller.h"
#include "LocalHost/HostFolder.h"
#include "Platform/AppPaths.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

BridgeSetupView::BridgeSetupView(QWidget *parent) : QWidget(parent), m_installer(new BridgeInstaller)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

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

    m_installed = Theme::label(QStringLiteral("\u2713 Installed: this computer\u2019s bridge is running."),
                               QApplication::font(), Theme::successColor(), this);
    m_installed->setObjectName(QStringLiteral("installed"));
    layout->addWidget(m_installed);
    // Which agent answers the bridge just installed, and what it still needs.
    m_agentNote = Theme::caption(QString(), this);
    m_agentNote->setObjectName(QStringLiteral("agentNote"));
    layout->addWidget(m_agentNote);

    // The script's output: plain text that scrolls and can be selected and copied.
    m_message = new QPlainTextEdit(this);
    m_message->setObjectName(QStringLiteral("installerMessage"));
    m_message->setReadOnly(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_message->setFont(Theme::monospacedCaptionFont());
    m_message->setMinimumHeight(96);
    m_message->setMaximumHeight(200);
    layout->addWidget(m_message);
    layout->addStretch(1);

    connect(m_button, &QPushButton::clicked, m_installer, [installer = m_installer] { detach(installer->install()); });
    connect(m_installer, &BridgeInstaller::workingChanged, this, &BridgeSetupView::refresh);
    connect(m_installer, &BridgeInstaller::messageChanged, this, &BridgeSetupView::refresh);
    connect(m_installer, &BridgeInstaller::outcomeChanged, this, &BridgeSetupView::refresh);
    connect(m_installer, &BridgeInstaller::agentNoteChanged, this, &BridgeSetupView::refresh);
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
    const auto outcome = m_installer->outcome();
    m_installed->setVisible(outcome == BridgeInstaller::Outcome::Installed);
    m_agentNote->setText(m_installer->agentNote());
    m_agentNote->setVisible(outcome == BridgeInstaller::Outcome::Installed && !m_installer->agentNote().isEmpty());
    // A failure is drawn in the warning colour; progress and a finished installation are not.
    Theme::setTextColor(m_message, outcome == BridgeInstaller::Outcome::Failed ? Theme::warningColor()
                                                                               : Theme::secondaryTextColor());
    if (m_message->toPlainText() != m_installer->message()) {
        m_message->setPlainText(m_installer->message());
        m_message->moveCursor(QTextCursor::End);
        m_message->ensureCursorVisible();
    }
    m_message->setVisible(!m_installer->message().isEmpty());
}
