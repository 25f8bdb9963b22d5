#pragma once

#include <QWidget>

class DownloadsModel;
class FormSection;
class JsonRowsList;
class OtherIOSInstallerModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

// The Downloads screen's section that installs the chosen project's iOS build on a device paired with the
// bridge's computer. It follows the screen's project and catalogue and draws its model.
class OtherIOSInstallerSection : public QWidget
{
    Q_OBJECT

public:
    OtherIOSInstallerSection(OtherIOSInstallerModel *model, DownloadsModel *downloads, QWidget *parent = nullptr);

    OtherIOSInstallerModel *model() const { return m_model; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void followDownloads();
    void fillBuilds();
    void fillDevices();
    void updateState();

    OtherIOSInstallerModel *m_model;
    DownloadsModel *m_downloads;
    QLabel *m_introduction;
    QLabel *m_gate;
    QComboBox *m_builds;
    QLabel *m_bundle;
    QLabel *m_noBuilds;
    QWidget *m_notes;
    QComboBox *m_devices;
    QCheckBox *m_allowReplace;
    QLabel *m_replaceWarning;
    QPushButton *m_install;
    QPushButton *m_refresh;
    QProgressBar *m_progress;
    QLabel *m_message;
    JsonRowsList *m_jobs;
};
