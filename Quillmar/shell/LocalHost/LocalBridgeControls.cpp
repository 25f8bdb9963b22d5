#include "LocalHost/LocalBridgeControls.h"

#include "Core/Async.h"
#include "Kit/MessageLine.h"
#include "Kit/Theme.h"
#include "LocalHost/LocalBridgeController.h"
#include "LocalHost/LocalBridgeControlsModel.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

LocalBridgeControls::LocalBridgeControls(LocalBridgeController &bridge, QWidget *parent)
    : QWidget(parent), m_bridge(bridge), m_model(new LocalBridgeControlsModel(bridge, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);

    auto *statusRow = new QHBoxLayout;
    m_symbol = Theme::label(QString(), QApplication::font(), {}, this);
    m_status = Theme::paragraph(QString(), QApplication::font(), this);
    m_status->setObjectName(QStringLiteral("status"));
    statusRow->addWidget(m_symbol);
    statusRow->addWidget(m_status, 1);
    layout->addLayout(statusRow);

    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("Start bridge"), this);
    m_stop = new QPushButton(QStringLiteral("Stop bridge"), this);
    m_restart = new QPushButton(QStringLiteral("Restart bridge"), this);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_restart->setObjectName(QStringLiteral("restartButton"));
    for (auto *button : {m_start, m_stop, m_restart})
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(160);
    layout->addWidget(m_progress);

    m_error = new MessageLine(this);
    m_error->setObjectName(QStringLiteral("error"));
    layout->addWidget(m_error);

    // Says when the simulated agent answers instead of Codex, and why.
    m_agentNote = Theme::caption(QString(), this);
    m_agentNote->setObjectName(QStringLiteral("agentNote"));
    layout->addWidget(m_agentNote);

    auto *install = new QPushButton(QStringLiteral("Install / update bridge…"), this);
    install->setObjectName(QStringLiteral("installButton"));
    install->setFont(Theme::captionFont());
    layout->addWidget(install, 0, Qt::AlignLeft);

    layout->addWidget(Theme::caption(
        QStringLiteral(
            "Controls only this computer’s bridge. Stopping keeps queued requests and pauses remote access."),
        this));

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // The relay host settings go here (setCloudHostSettings).
    m_cloudHostSlot = new QWidget(this);
    m_cloudHostSlot->setObjectName(QStringLiteral("cloudHostSettingsSlot"));
    auto *slotLayout = new QVBoxLayout(m_cloudHostSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_cloudHostSlot);

    connect(m_start, &QPushButton::clicked, m_model, [this] { m_model->run(QStringLiteral("start"), false); });
    connect(m_stop, &QPushButton::clicked, m_model, [this] { m_model->run(QStringLiteral("stop"), false); });
    connect(m_restart, &QPushButton::clicked, m_model, [this] { m_model->run(QStringLiteral("restart"), false); });
    connect(install, &QPushButton::clicked, this, [this] {
        if (m_openWindow)
            m_openWindow(WindowID::BridgeSetup);
    });

    connect(m_model, &LocalBridgeControlsModel::stateChanged, this, &LocalBridgeControls::refresh);
    connect(&bridge, &LocalBridgeController::messageChanged, this, &LocalBridgeControls::refresh);
    connect(&bridge, &LocalBridgeController::errorChanged, this, &LocalBridgeControls::refresh);
    connect(&bridge, &LocalBridgeController::agentNoteChanged, this, &LocalBridgeControls::refresh);
    connect(m_model, &LocalBridgeControlsModel::confirmationChanged, this, &LocalBridgeControls::showConfirmation);
    refresh();
}

QMessageBox *LocalBridgeControls::confirmationBox() const
{
    return m_confirmationBox;
}

void LocalBridgeControls::setCloudHostSettings(QWidget *settings)
{
    settings->setParent(m_cloudHostSlot);
    m_cloudHostSlot->layout()->addWidget(settings);
}

void LocalBridgeControls::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    detach(m_bridge.refreshStatus());
}

void LocalBridgeControls::refresh()
{
    const bool running = m_bridge.running();
    const auto colour = running ? Theme::successColor() : Theme::warningColor();
    m_symbol->setText(running ? QStringLiteral("●") : QStringLiteral("○"));
    m_status->setText(m_bridge.message());
    Theme::setTextColor(m_symbol, colour);
    Theme::setTextColor(m_status, colour);
    m_start->setEnabled(m_model->canStart());
    m_stop->setEnabled(m_model->canStop());
    m_restart->setEnabled(m_model->canRestart());
    m_progress->setVisible(m_model->showsProgress());
    m_error->setWarning(m_bridge.error());
    m_agentNote->setText(m_bridge.agentNote());
    m_agentNote->setVisible(!m_bridge.agentNote().isEmpty());
}

void LocalBridgeControls::showConfirmation()
{
    if (!m_model->confirmation()) {
        if (m_confirmationBox)
            m_confirmationBox->close();
        return;
    }
    if (m_confirmationBox)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, m_model->confirmationTitle(),
                                LocalBridgeControlsModel::confirmationMessage(), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setText(m_model->confirmationTitle());
    box->setInformativeText(LocalBridgeControlsModel::confirmationMessage());
    auto *destructive = box->addButton(m_model->confirmationButton(), QMessageBox::DestructiveRole);
    destructive->setObjectName(QStringLiteral("confirmButton"));
    auto *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, m_model, [this, box, destructive] {
        if (!m_model->confirmation())
            return;
        if (box->clickedButton() == destructive)
            m_model->confirm();
        else
            m_model->cancelConfirmation();
    });
    m_confirmationBox = box;
    box->open();
}
