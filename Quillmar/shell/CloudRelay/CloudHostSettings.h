#pragma once

#include <QPointer>
#include <QWidget>

class CloudBridgeHostController;
class CloudHostSettingsModel;
class MessageLine;
class QLabel;
class QMessageBox;
class QPushButton;
class Toggle;

// The host side of the relay at the bottom of this computer's bridge controls: the hosting switch, the
// host's status and the removal of this computer's relay data.
class CloudHostSettings : public QWidget
{
    Q_OBJECT

public:
    explicit CloudHostSettings(CloudBridgeHostController &host, QWidget *parent = nullptr);

    CloudHostSettingsModel *model() const { return m_model; }
    Toggle *hostingSwitch() const { return m_switch; }
    QLabel *statusLine() const { return m_status; }
    QPushButton *removeButton() const { return m_remove; }
    MessageLine *errorLine() const { return m_error; }
    // The removal confirmation while it shows.
    QMessageBox *confirmationBox() const;

private:
    void refresh();
    void showConfirmation();

    CloudHostSettingsModel *m_model;
    Toggle *m_switch;
    QLabel *m_status;
    QPushButton *m_remove;
    MessageLine *m_error;
    QPointer<QMessageBox> m_confirmation;
};
