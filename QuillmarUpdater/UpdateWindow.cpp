#include "UpdateWindow.h"

#include "UpdateController.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

UpdateWindow::UpdateWindow(UpdateController &controller, QWidget *parent)
    : QWidget(parent, Qt::Window), m_controller(controller), m_message(new QLabel(this)),
      m_download(new QPushButton(QStringLiteral("Download"), this)),
      m_showInFolder(new QPushButton(QStringLiteral("Show in folder"), this))
{
    const auto name = controller.info().displayName;
    setWindowTitle(name.isEmpty() ? QStringLiteral("Software update") : name + QStringLiteral(" software update"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    m_message->setObjectName(QStringLiteral("updateMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_download->setObjectName(QStringLiteral("download"));
    m_showInFolder->setObjectName(QStringLiteral("showInFolder"));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(m_showInFolder);
    row->addWidget(m_download);
    row->addWidget(close);
    layout->addLayout(row);

    connect(m_download, &QPushButton::clicked, &controller, &UpdateController::download);
    connect(m_showInFolder, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_controller.downloadedFile()).absolutePath()));
    });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(&controller, &UpdateController::stateChanged, this, &UpdateWindow::refresh);
    refresh();
}

void UpdateWindow::refresh()
{
    m_message->setText(m_controller.message());
    m_download->setVisible(m_controller.state() == UpdateController::State::Available);
    m_showInFolder->setVisible(m_controller.state() == UpdateController::State::Downloaded);
}

void UpdateWindow::closeEvent(QCloseEvent *event)
{
    m_controller.dismiss();
    QWidget::closeEvent(event);
}
