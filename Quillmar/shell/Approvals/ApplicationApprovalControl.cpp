#include "Approvals/ApplicationApprovalControl.h"

#include "Approvals/ApplicationApprovalModel.h"
#include "Kit/ConfirmationBox.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString confirmationMessage = QStringLiteral(
    "The bridge will approve matching Jump Desktop requests in every chat on this machine, including currently "
    "pending matching requests. This grants Jump Desktop remote-control operations and their network access "
    "through its existing account. It does not approve compound shell commands, extra file access, sign-ins, or "
    "forms that need answers. You can turn this rule off here from any paired client.");
} // namespace

ApplicationApprovalControl::ApplicationApprovalControl(BridgeClient *remote, QWidget *parent)
    : QWidget(parent), m_model(new ApplicationApprovalModel(remote, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_onMark = new QWidget(this);
    m_onMark->setObjectName(QStringLiteral("ruleOnMark"));
    auto *onRow = new QHBoxLayout(m_onMark);
    onRow->setContentsMargins(0, 0, 0, 0);
    onRow->setSpacing(6);
    auto *shield = new QLabel(m_onMark);
    const int size = QFontMetrics(Theme::calloutFont()).height();
    shield->setPixmap(Icons::bundled(QStringLiteral("checkmark.shield.fill"), Theme::amberColor()).pixmap(size, size));
    onRow->addWidget(shield);
    onRow->addWidget(Theme::label(QStringLiteral("Always allow Jump Desktop: on"), Theme::calloutFont(),
                                  Theme::amberColor(), m_onMark));
    onRow->addStretch(1);
    column->addWidget(m_onMark);

    m_turnOff = new QPushButton(QStringLiteral("Turn off Jump Desktop rule"), this);
    m_turnOff->setObjectName(QStringLiteral("turnOffButton"));
    column->addWidget(m_turnOff, 0, Qt::AlignLeft);
    m_turnOn = new QPushButton(QStringLiteral("Always allow Jump Desktop on this computer\u2026"), this);
    m_turnOn->setObjectName(QStringLiteral("turnOnButton"));
    column->addWidget(m_turnOn, 0, Qt::AlignLeft);

    m_note = Theme::caption(QString(), this);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    column->addWidget(m_note);

    m_update = Theme::paragraph(
        QStringLiteral("Update this computer\u2019s bridge to build 34 to manage saved application approvals."),
        Theme::captionFont(), this);
    m_update->setObjectName(QStringLiteral("updateNote"));
    Theme::setTextColor(m_update, Theme::amberColor());
    column->addWidget(m_update);

    m_progress = new QWidget(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(48);
    progressRow->addWidget(bar);
    progressRow->addWidget(
        Theme::secondaryLabel(QStringLiteral("Saving on this computer\u2026"), Theme::captionFont(), m_progress));
    progressRow->addStretch(1);
    column->addWidget(m_progress);

    m_error = Theme::paragraph({}, Theme::captionFont(), this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setTextFormat(Qt::PlainText);
    Theme::setTextColor(m_error, Theme::amberColor());
    column->addWidget(m_error);

    connect(m_turnOff, &QPushButton::clicked, m_model, &ApplicationApprovalModel::turnOff);
    connect(m_turnOn, &QPushButton::clicked, m_model, &ApplicationApprovalModel::askToTurnOn);
    connect(m_model, &ApplicationApprovalModel::changed, this, &ApplicationApprovalControl::refresh);
    refresh();
}

void ApplicationApprovalControl::refresh()
{
    const bool on = m_model->ruleOn();
    m_onMark->setVisible(on);
    m_turnOff->setVisible(on);
    m_turnOn->setVisible(!on);
    m_note->setText(m_model->note());
    m_update->setVisible(!m_model->buildSupported());
    m_progress->setVisible(m_model->working());
    m_error->setText(m_model->error());
    m_error->setVisible(!m_model->error().isEmpty());
    setEnabled(m_model->enabled());
    showConfirmation();
}

void ApplicationApprovalControl::showConfirmation()
{
    const auto title = m_model->confirmationTitle();
    QPointer model(m_model);
    followConfirmation(m_confirmation, this, m_model->confirming(),
                       {title, confirmationMessage, QStringLiteral("Always allow Jump Desktop on this computer"),
                        [model] { return model && model->confirming(); },
                        [model](bool confirmed) {
                            // Only its confirm button saves the rule.
                            if (confirmed)
                                model->confirmTurnOn();
                            else
                                model->cancelConfirmation();
                        }});
}
