#pragma once

#include <QWidget>

class BridgeClient;
class StoreAppIconModel;

// The 64-point picture of one app: the icon its bridge serves, else a drawn placeholder. It loads while on
// screen.
class StoreAppIcon : public QWidget
{
    Q_OBJECT

public:
    StoreAppIcon(BridgeClient *remote, const QString &icon, QWidget *parent = nullptr);

    StoreAppIconModel *model() const { return m_model; }
    void setIcon(const QString &icon);
    // Whether the placeholder is drawn (no accepted body decodes to an image).
    bool showsPlaceholder() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    StoreAppIconModel *m_model;
};
