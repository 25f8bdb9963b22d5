#pragma once

#include "Kit/FormSection.h"

#include <QPointer>

class DownloadLocationSettingsModel;
#include <QFileDialog>
class QLabel;
class QPushButton;

// The "Downloads on this device" section: where the save panels for downloads start, a button that
// chooses that folder and one that returns to the default.
class DownloadLocationSettings : public FormSection
{
    Q_OBJECT

public:
    explicit DownloadLocationSettings(QWidget *parent = nullptr);

    DownloadLocationSettingsModel *model() const { return m_model; }
    // The open folder chooser, for its tests; none while closed.
    QFileDialog *chooser() const { return m_chooser; }

private:
    void showChooser();
    void update();

    DownloadLocationSettingsModel *m_model;
    QLabel *m_defaultLine;
    QLabel *m_defaultPath;
    QLabel *m_current;
    QLabel *m_error;
    QPointer<QFileDialog> m_chooser;
};
