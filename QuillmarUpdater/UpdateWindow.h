#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class UpdateController;

// The updater's window: what the check found, the download, and the folder that holds it.
class UpdateWindow : public QWidget
{
    Q_OBJECT

public:
    explicit UpdateWindow(UpdateController &controller, QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();

    UpdateController &m_controller;
    QLabel *m_message;
    QPushButton *m_download;
    QPushButton *m_showInFolder;
};
