#pragma once

#include "Downloads/AppStoreDetails.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

class BridgeFleet;
class IOSAppsAcrossMachines;
class IOSAppsLibrary;
class JsonRowsList;
class ProjectAppStoreModel;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One computer's iOS apps library: header, scan lines, message, and a row per app the merge leaves it.
class HostedIOSAppsLibrary : public QWidget
{
    Q_OBJECT

public:
    explicit HostedIOSAppsLibrary(IOSAppsLibrary *library, QWidget *parent = nullptr);

    IOSAppsLibrary *library() const { return m_library; }
    JsonRowsList *rowsList() const { return m_rows; }
    AppStoreDetails *detailsSheet() const { return m_details; }
    void showDetails(const QJsonObject &app);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *makeRow();
    void fillRow(QWidget *row, const QJsonObject &app);
    void updateState();

    IOSAppsLibrary *m_library;
    QLabel *m_machine;
    QWidget *m_offline;
    QPushButton *m_scan;
    QWidget *m_scanningLine;
    QLabel *m_updated;
    QLabel *m_message;
    QLabel *m_empty;
    JsonRowsList *m_rows;
    QPointer<AppStoreDetails> m_details;
};

// The App Store tab's "iOS Apps": one library per paired computer, each app shown once where its newest copy is.
class OtherIOSAppsLibrarySection : public QWidget
{
    Q_OBJECT

public:
    OtherIOSAppsLibrarySection(BridgeFleet *fleet, ProjectAppStoreModel *appStore, QWidget *parent = nullptr);

    IOSAppsAcrossMachines *model() const { return m_model; }
    QList<HostedIOSAppsLibrary *> libraries() const;

private:
    void followProfiles();

    QPointer<BridgeFleet> m_fleet;
    IOSAppsAcrossMachines *m_model;
    QVBoxLayout *m_column;
    QList<QPair<QString, HostedIOSAppsLibrary *>> m_libraries;
};
