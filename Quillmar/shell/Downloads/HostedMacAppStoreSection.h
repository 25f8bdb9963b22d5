#pragma once

#include "Downloads/AppStoreDetails.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

class DownloadSavePresenter;
class HostedMacAppStore;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

// One machine's section of the App Store tab: its title row, the scan and update lines, its message, the
// grid of app cards (one per app, hidden when the search leaves it out), and the bar of the fetched file.
// It draws its store.
class HostedMacAppStoreSection : public QWidget
{
    Q_OBJECT

public:
    explicit HostedMacAppStoreSection(HostedMacAppStore *store, QWidget *parent = nullptr);

    HostedMacAppStore *store() const { return m_store; }
    // The cards, in the store's order, hidden ones included.
    QList<QWidget *> cards() const { return m_cards; }
    AppStoreDetails *detailsSheet() const { return m_details; }
    DownloadSavePresenter *savePresenter() const { return m_savePresenter; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makeCard(int row);
    void fillCard(QWidget *card, const QJsonObject &app);
    void updateState();
    void updateButtons();
    void updateVisibility();
    void placeCards();
    void showDetails();

    HostedMacAppStore *m_store;
    QLabel *m_machine;
    QWidget *m_offline;
    QToolButton *m_refresh;
    QWidget *m_scanningLine;
    QLabel *m_updated;
    QLabel *m_message;
    QWidget *m_empty;
    QLabel *m_emptyTitle;
    QWidget *m_gridHost;
    QGridLayout *m_grid;
    QList<QWidget *> m_cards;
    int m_columns = 0;
    QWidget *m_bar;
    QLabel *m_fileName;
    DownloadSavePresenter *m_savePresenter;
    QPointer<AppStoreDetails> m_details;
};
