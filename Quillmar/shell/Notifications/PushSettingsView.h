#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

class BridgeFleet;
class PushNotifications;
class PushSettingsModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class RowWidgets;
class Toggle;

// The background push screen: the computer whose bridge sends pushes, its Apple signing key, a delivery
// test and the delivery status. It shows PushSettingsModel and the push coordinator.
class PushSettingsView : public QWidget
{
    Q_OBJECT

public:
    // Asks for the key file; an empty path is a cancelled choice. Tests replace it.
    using KeyFileChooser = std::function<QString(QWidget *parent)>;
    static KeyFileChooser &keyFileChooser();

    explicit PushSettingsView(BridgeFleet *fleet, PushNotifications *push = nullptr, QWidget *parent = nullptr);

    PushSettingsModel *model() const { return m_model; }

private:
    void showCoordinator();
    void showSelection();
    void showKey();
    void showStatus();
    void showState();
    void showConfirmation();
    void chooseKeyFile();

    PushSettingsModel *m_model;
    QToolButton *m_refresh;
    QComboBox *m_computer;
    Toggle *m_previews;
    QLabel *m_pushMessage;
    QProgressBar *m_pushProgress;
    QLabel *m_configured;
    QComboBox *m_environment;
    QLineEdit *m_team;
    QLineEdit *m_keyID;
    QPushButton *m_keyFile;
    QPushButton *m_import;
    QLabel *m_relayNote;
    QPushButton *m_test;
    QLabel *m_devices;
    RowWidgets *m_counts;
    RowWidgets *m_errors;
    QLabel *m_message;
    QProgressBar *m_progress;
    QPointer<QMessageBox> m_confirmation;
};
