#pragma once

#include "Kit/Sheet.h"

#include <QJsonObject>
#include <functional>

class AppStoreDetailsModel;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class BridgeClient;

// The sheet of one app of a bridge's store and the versions the bridge keeps of it. A desktop app's button
// downloads the chosen version and closes the sheet; an iOS app's publishes a link and stays, with the links
// of the chosen version below, from the factory its library passes.
class AppStoreDetails : public Sheet
{
    Q_OBJECT

public:
    using Action = std::function<void(const QString &versionID)>;
    // The links list of the chosen version (an iOS app's sheet only).
    using LinksFactory = std::function<QWidget *(const QJsonObject &app, const QJsonObject &version)>;

    AppStoreDetails(QWidget *over, BridgeClient *remote, const QJsonObject &app, bool iOS, Action action,
                    LinksFactory links = {});

    AppStoreDetailsModel *model() const { return m_model; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showSelection();

    AppStoreDetailsModel *m_model;
    LinksFactory m_links;
    QComboBox *m_picker;
    QWidget *m_buildDateRow;
    QLabel *m_buildDate;
    QLabel *m_warning;
    QPushButton *m_button;
    QLabel *m_note;
    QVBoxLayout *m_linksHolder = nullptr;
    QWidget *m_linksList = nullptr;
};
