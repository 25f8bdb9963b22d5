#include "CloudRelay/CloudHostSettings.h"

#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudHostSettingsModel.h"
#include "Kit/MessageLine.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

CloudHostSettings::CloudHostSettings(CloudBridgeHostController &host, QWidget *parent)
    : QWidget(parent), m_model(new CloudHostSettingsModel(host, this)),
      m_switch(new Toggle(CloudHostSettingsModel::switchTitle, this)),
      m_status(Theme::paragraph(QString(), Theme::captionFont(), this)),
      m_remove(new QPushButton(CloudHostSettingsModel::removeTitle, this)), m_error(new MessageLine(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_switch->setObjectName(QStringLiteral("hostingSwitch"));
    layout->addWidget(m_switch);
    layout->addWidget(Theme::caption(CloudHostSettingsModel::explanation, this));
    m_status->setObjectName(QStringLiteral("hostStatus"));
    layout->addWidget(m_status);
    m_remove->setObjectName(QStringLiteral("removeRelayData"));
    m_remove->setFont(Theme::captionFont());
    Theme::setTextColor(m_remove, Theme::errorColor());
    layout->addWidget(m_remove, 0, Qt::AlignLeft);
    m_error->setObjectName(QStringLiteral("removalError"));
    m_error->setFont(Theme::captionFont());
    layout->addWidget(m_error);

    // Clicks only: the switch also follows the flag when the host turns itself off.
    connect(m_switch, &Toggle::clicked, m_model, [this](bool on) { m_model->setEnabled(on); });
    connect(m_remove, &QPushButton::clicked, m_model, &CloudHostSettingsModel::requestRemoval);
    connect(m_model, &CloudHostSettingsModel::enabledChanged, this, &CloudHostSettings::refresh);
    connect(m_model, &CloudHostSettingsModel::statusChanged, this, &CloudHostSettings::refresh);
    connect(m_model, &CloudHostSettingsModel::errorChanged, this, &CloudHostSettings::refresh);
    connect(m_model, &CloudHostSettingsModel::confirmingRemovalChanged, this, &CloudHostSettings::showConfirmation);
    refresh();
}

QMessageBox *CloudHostSettings::confirmationBox() const
{
    return m_confirmation;
}

void CloudHostSettings::refresh()
{
    m_switch->setChecked(m_model->enabled());
    m_status->setText(m_model->host().status());
    Theme::setTextColor(m_status, m_model->statusIsGood() ? Theme::successColor() : Theme::warningColor());
    m_error->setWarning(m_model->error());
}

void CloudHostSettings::showConfirmation()
{
    if (!m_model->confirmingRemoval()) {
        if (m_confirmation)
            m_confirmation->close();
        return;
    }
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, CloudHostSettingsModel::confirmationTitle,
                                CloudHostSettingsModel::confirmationTitle, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(CloudHostSettingsModel::confirmationMessage);
    auto *remove = box->addButton(CloudHostSettingsModel::confirmationButton, QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmButton"));
    box->addButton(QMessageBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, m_model, [this, box, remove] {
        if (!m_model->confirmingRemoval())
            return;
        if (box->clickedButton() == remove)
            m_model->confirmRemoval();
        else
            m_model->cancelRemoval();
    });
    m_confirmation = box;
    box->open();
}
