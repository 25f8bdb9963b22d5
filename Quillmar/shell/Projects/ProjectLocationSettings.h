#pragma once

#include "Core/Async.h"

#include <QWidget>

class ProjectLocationsModel;
class QLabel;
class QToolButton;
class BridgeClient;
class RowWidgets;

// "File locations": the project folders of one bridge's computer, each saved or reset to ChatGPT's
// default, above the download folder of this device.
class ProjectLocationSettings : public QWidget
{
    Q_OBJECT

public:
    explicit ProjectLocationSettings(BridgeClient *remote, QWidget *parent = nullptr);

    ProjectLocationsModel *model() const { return m_model; }
    QToolButton *reloadButton() const { return m_reload; }
    QLabel *messageLabel() const { return m_message; }
    RowWidgets *rows() const { return m_rows; }

protected:
private:
    void refreshState();

    ProjectLocationsModel *m_model;
    QToolButton *m_reload = nullptr;
    QLabel *m_message = nullptr;
    RowWidgets *m_rows = nullptr;
};
