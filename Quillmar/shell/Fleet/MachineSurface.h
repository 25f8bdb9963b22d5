#pragma once

#include "App/ScreenRegistry.h"

#include <QPointer>
#include <QWidget>

class BridgeFleet;
class MachineTabs;
class PreferredProfile;
class QVBoxLayout;

// Hosts one per-machine screen ("usage", "downloads", "reports" or "browser") under a strip of
// machine tabs. Switching machines builds the screen anew for that machine's client.
class MachineSurface : public QWidget
{
    Q_OBJECT

public:
    // Follows `preferredProfile` while both exist; without one the surface has no preferred machine.
    MachineSurface(BridgeFleet *fleet, const QString &kind, const PreferredProfile *preferredProfile = nullptr,
                   QWidget *parent = nullptr);

    const QString &kind() const { return m_kind; }
    const QString &preferredProfile() const { return m_preferredProfile; }
    // A non-empty profile is selected at once; an empty one changes nothing.
    void setPreferredProfile(const QString &profileID);

    // The machine shown: the chosen one while it exists, else the first profile.
    QString host() const;
    const QString &selected() const { return m_selected; }
    MachineTabs *tabs() const { return m_tabs; }
    QWidget *screen() const { return m_screen; }

    // The screen that a kind hosts; any unknown kind hosts the browser.
    static Screen screenOf(const QString &kind);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void select(const QString &profileID);
    void refresh();

    QPointer<BridgeFleet> m_fleet;
    const QString m_kind;
    QString m_preferredProfile;
    QString m_selected;
    MachineTabs *m_tabs;
    QVBoxLayout *m_layout;
    QWidget *m_screen = nullptr;
    QString m_screenHost;
};
