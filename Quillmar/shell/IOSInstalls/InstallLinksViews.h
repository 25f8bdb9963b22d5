#pragma once

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class BridgeFleet;
class HostInstallLinks;
class InstallLinkPublisher;
class JsonRowsList;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QuillmarInstallLinks;
class BridgeClient;

// One bridge's installation links (IOSHostInstallLinks): header, message, and a row per shown release with
// its link block. It reads its bridge while shown.
class HostInstallLinksView : public QWidget
{
    Q_OBJECT

public:
    explicit HostInstallLinksView(HostInstallLinks *links, QWidget *parent = nullptr);

    HostInstallLinks *links() const { return m_links; }
    JsonRowsList *rowsList() const { return m_rows; }
    QLabel *statusLine() const { return m_status; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *makeRow();
    void fillRow(QWidget *row, const QJsonObject &release);
    void updateState();
    void share(const QJsonObject &release);

    HostInstallLinks *m_links;
    QLabel *m_machine;
    QWidget *m_offline;
    QPushButton *m_refresh;
    QLabel *m_message;
    QLabel *m_status;
    QLabel *m_empty;
    JsonRowsList *m_rows;
    QPointer<QMessageBox> m_confirmation;
};

// The companion app's installation links: a build of the companion app's project is published on this
// bridge, and each paired computer's companion links are listed below (this bridge's alone without a fleet).
class IOSInstallLinksSection : public QWidget
{
    Q_OBJECT

public:
    IOSInstallLinksSection(BridgeClient *remote, BridgeFleet *fleet, QWidget *parent = nullptr);

    InstallLinkPublisher *publisher() const { return m_publisher; }
    QuillmarInstallLinks *finder() const { return m_finder; }
    QList<HostInstallLinksView *> lists() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void fillBuilds();
    void updateState();
    void followProfiles();

    QPointer<BridgeClient> m_remote;
    QPointer<BridgeFleet> m_fleet;
    InstallLinkPublisher *m_publisher;
    QuillmarInstallLinks *m_finder;
    QComboBox *m_builds;
    QPushButton *m_publish;
    QProgressBar *m_progress;
    QLabel *m_message;
    QVBoxLayout *m_listsColumn;
    QList<QPair<QString, HostInstallLinksView *>> m_lists;
};
