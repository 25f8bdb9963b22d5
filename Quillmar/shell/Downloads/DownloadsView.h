#pragma once

#include "Kit/InfoSheet.h"

#include <functional>

class ArtifactListModel;
class BridgeFleet;
class Clock;
class DownloadSavePresenter;
class DownloadsModel;
class FormSection;
class ProjectPickerModel;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class BridgeFleet;
class BridgeClient;

// The Downloads screen of one machine: this program's version, the chosen project's builds and source on
// that machine's bridge, the transfer that runs, and where saved downloads go. It draws its model.
class DownloadsView : public InfoSheet
{
    Q_OBJECT

public:
    // The fleet, when given, lets the installation links list every paired computer's links.
    // `checkForUpdates` is the update component's "check now", offered only where this copy has an updater.
    explicit DownloadsView(BridgeClient *client, BridgeFleet *fleet = nullptr, Clock *clock = nullptr,
                           std::function<void()> checkForUpdates = {}, QWidget *parent = nullptr);

    DownloadsModel *model() const { return m_model; }
    DownloadSavePresenter *savePresenter() const { return m_savePresenter; }
    // "Version <version> · Build <build>", "—" for a value the program was built without.
    static QString versionLine(const QString &version, const QString &build);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeRow(int row);
    void fillRow(QWidget *widget, int row);
    void updateProjects();
    void updateButtons();
    void updateTransfer();

    DownloadsModel *m_model;
    ProjectPickerModel *m_picker;
    DownloadSavePresenter *m_savePresenter;
    QToolButton *m_refresh;
    QComboBox *m_project;
    QLabel *m_projectVersion;
    QPushButton *m_source;
    QVBoxLayout *m_rows;
    QLabel *m_empty;
    FormSection *m_transfer;
    QProgressBar *m_progress;
    QLabel *m_message;
    QWidget *m_fileButtons;
};
