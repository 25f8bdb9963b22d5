#include "Chats/ChatApprovalControl.h"

#include "Chats/ChatApprovalModel.h"
#include "Kit/ConfirmationBox.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString confirmationTitle = QStringLiteral("Always approve for this chat?");
const QString confirmationMessage = QStringLiteral(
    "Automatically approve Codex command and file permissions in this chat, including requested extra access. "
    "Also allow idle ChatGPT/Codex to close when it holds this chat\u2019s writer. Quit popups and questions "
    "still need your response. This persists on this bridge until you turn it off here.");
} // namespace

ChatApprovalControl::ChatApprovalControl(BridgeClient &client, const QString &thread, QWidget *parent)
    : QWidget(parent), m_model(new ChatApprovalModel(client, thread, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    column->addLayout(row);

    auto bold = Theme::captionFont();
    bold.setBold(true);
    m_onMark = new QWidget(this);
    m_onMark->setObjectName(QStringLiteral("approvedMark"));
    auto *onRow = new QHBoxLayout(m_onMark);
    onRow->setContentsMargins(0, 0, 0, 0);
    onRow->setSpacing(4);
    auto *shield = new QLabel(m_onMark);
    const int size = QFontMetrics(bold).height();
    shield->setPixmap(Icons::bundled(QStringLiteral("checkmark.shield.fill"), Theme::amberColor()).pixmap(size, size));
    onRow->addWidget(shield);
    onRow->addWidget(Theme::label(QStringLiteral("Always approve: on"), bold, Theme::amberColor(), m_onMark));
    row->addWidget(m_onMark, 0, Qt::AlignVCenter);

    m_turnOff = new QPushButton(QStringLiteral("Turn off"), this);
    m_turnOff->setObjectName(QStringLiteral("turnOffButton"));
    m_turnOff->setFont(Theme::captionFont());
    row->addWidget(m_turnOff, 0, Qt::AlignVCenter);

    m_approve = new QPushButton(QStringLiteral("Always approve for this chat\u2026"), this);
    m_approve->setObjectName(QStringLiteral("approveButton"));
    m_approve->setFont(Theme::captionFont());
    row->addWidget(m_approve, 0, Qt::AlignVCenter);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(48);
    row->addWidget(m_progress, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_error = Theme::paragraph({}, Theme::captionFont(), this);
    m_error->setObjectName(QStringLiteral("error"));
    Theme::setTextColor(m_error, Theme::amberColor());
    column->addWidget(m_error);

    connect(m_turnOff, &QPushButton::clicked, m_model, &ChatApprovalModel::turnOff);
    connect(m_approve, &QPushButton::clicked, m_model, &ChatApprovalModel::askToApprove);
    connect(m_model, &ChatApprovalModel::changed, this, &ChatApprovalControl::refresh);
    refresh();
}

void ChatApprovalControl::refresh()
{
    const bool approved = m_model->approved();
    m_onMark->setVisible(approved);
    m_turnOff->setVisible(approved);
    m_approve->setVisible(!approved);
    m_progress->setVisible(m_model->updating());
    m_error->setText(m_model->error());
    m_error->setVisible(!m_model->error().isEmpty());
    setEnabled(m_model->enabled());
    showConfirmation();
}

void ChatApprovalControl::showConfirmation()
{
    QPointer model(m_model);
    followConfirmation(m_confirmation, this, m_model->confirming(),
                       {confirmationTitle, confirmationMessage, QStringLiteral("Always approve for this chat"),
                        [model] { return model && model->confirming(); },
                        [model](bool confirmed) {
                            // Only its approve button turns the setting on.
                            if (confirmed)
                                model->confirmApproval();
                            else
                                model->cancelConfirmation();
                        }});
}
