#pragma once

#include <QWidget>
#include <functional>

class DeviceRegistrationModel;
class MobileInstaller;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class RegistrationRelay;
class Toggle;

// The iPhone registration sheet's content: the chosen device, the request to the publisher (online or
// as a file), the status of this computer's request and the import of the publisher's signed build.
class DeviceRegistrationView : public QWidget
{
    Q_OBJECT

public:
    DeviceRegistrationView(MobileInstaller *installer, RegistrationRelay &relay, std::function<void()> dismiss,
                           QWidget *parent = nullptr);

    DeviceRegistrationModel &model() const { return *m_model; }
    // Whether the sheet may close now (not while an import runs).
    bool canClose() const;

    // Tests answer the file panels in place of the user; empty means cancelled.
    void setFilePickers(std::function<QString()> saveLocation, std::function<QString()> openIPA);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void update();
    void saveOffline();
    void importBuild();

    DeviceRegistrationModel *m_model;
    std::function<void()> m_dismiss;
    std::function<QString()> m_saveLocation;
    std::function<QString()> m_openIPA;
    QWidget *m_deviceBox;
    QLabel *m_noDevice;
    QLabel *m_deviceName;
    QLabel *m_hardwareID;
    QLineEdit *m_email;
    Toggle *m_consent;
    QPushButton *m_request;
    QPushButton *m_save;
    QPushButton *m_showFile;
    QPushButton *m_import;
    QProgressBar *m_progress;
    QLabel *m_message;
    QPushButton *m_close;
};
