#pragma once

#include <QWidget>

class BridgeFleet;
class Clock;
class HostedMacAppStoreSection;
class ProjectAppStoreModel;
class QLineEdit;
class QVBoxLayout;

// The App Store tab: a header, one section per paired machine in the fleet's order, and the iOS apps library
// below a divider, all filtered by one search field. Its stores poll only while the tab is shown.
class ProjectAppStoreView : public QWidget
{
    Q_OBJECT

public:
    explicit ProjectAppStoreView(BridgeFleet *fleet, Clock *clock = nullptr, QWidget *parent = nullptr);

    ProjectAppStoreModel *model() const { return m_model; }
    QLineEdit *searchField() const { return m_search; }
    QList<HostedMacAppStoreSection *> sections() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    ProjectAppStoreModel *m_model;
    QLineEdit *m_search;
    QVBoxLayout *m_sections;
};
