#pragma once

#include "Kit/FormSection.h"

class CloudBridgeTransport;
class MessageLine;
class QLineEdit;
class QPushButton;
class RelayServerSettingsModel;

// The "Relay server" section of the settings window: the server's address, the password, the authority
// file, and the buttons that save them and check the sign-in.
class RelayServerSection : public FormSection
{
    Q_OBJECT

public:
    explicit RelayServerSection(CloudBridgeTransport *transport = nullptr, QWidget *parent = nullptr);

    RelayServerSettingsModel *model() const { return m_model; }
    QLineEdit *addressField() const { return m_address; }
    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *caFileField() const { return m_caFile; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *checkButton() const { return m_check; }
    MessageLine *messageLine() const { return m_message; }

private:
    void refresh();
    void chooseCAFile();

    RelayServerSettingsModel *m_model;
    QLineEdit *m_address;
    QLineEdit *m_password;
    QLineEdit *m_caFile;
    QPushButton *m_save;
    QPushButton *m_check;
    MessageLine *m_message;
};
