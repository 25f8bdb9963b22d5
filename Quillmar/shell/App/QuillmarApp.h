#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct AppComposition;
class AppSettings;
class BridgeFleet;
class Clock;
class HostMenu;
class NotificationRequests;
class QIcon;
class QSystemTrayIcon;
class QTimer;
class Remote;
class WindowRouter;

// The application value: the program entry with its command-line modes, the scenes (windows opened
// by identifier, the settings window and the tray menu) and the single fleet.
class QuillmarApp : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        ConfigureRegistrationAdmin,
        CloudKitCheck,
        CodexUI,
        Windowed
    };

    static const QString configureRegistrationAdminFlag;
    static const QString cloudKitCheckFlag;
    static const QString codexUIFlag;

    // The program entry.
    static int main(int argc, char **argv);

    // A flag counts when a whole argument equals it exactly, in any position.
    static bool hasFlag(const QStringList &arguments, const QString &flag);
    static Mode mode(const QStringList &arguments);
    // Runs the mode the arguments choose and returns the process status; nothing for the windowed
    // mode, which goes on to build the windows. Needs the application object.
    static std::optional<int> dispatch(const QStringList &arguments, AppComposition &composition);

    // Puts this computer's bridge and the application's screens in place; the windows need both. The screens
    // take the update check and the desktop-control permission from `composition`.
    static void installComponents(const AppComposition &composition);
    // With the program's own composition.
    static void installComponents();

    // Whether the desktop shows a tray now; asked again while there is none, so that a tray that
    // appears later gets the menu.
    using TrayProbe = std::function<bool()>;

    explicit QuillmarApp(AppComposition &composition, QObject *parent = nullptr);
    QuillmarApp(AppComposition &composition, TrayProbe trayAvailable, Clock &clock, QObject *parent = nullptr);
    ~QuillmarApp() override;

    // The single fleet, created the first time a scene reads it.
    BridgeFleet &fleet();
    // The first profile's client, looked up each time. The tray menu stores its tray-only choice in it.
    Remote &firstClient();
    WindowRouter &router() { return *m_router; }
    AppSettings &settings() { return *m_settings; }
    NotificationRequests &notificationRequests();
    HostMenu *hostMenu() const { return m_hostMenu; }
    // A new tray menu on the first profile's client, with the composition's update check and desktop control.
    HostMenu *makeHostMenu();
    QSystemTrayIcon *trayIcon() const { return m_tray; }

    // The tray's icon: the desktop theme's where it has one, else trayMark().
    static QIcon trayIconImage();
    // The mark in amber on a dark square, which reads on light and dark panels alike.
    static QIcon trayMark();

    // Registers the windows with the router and puts the menu in the tray where the desktop has one.
    void body();
    // Opens the first main window, unless the application lives in the tray only.
    void launch();
    // A link handed to this instance: the main window used last receives it (a new one when none is open).
    void openLink(const QString &link);
    // A later launch without links: shows a main window.
    void reopen();

private:
    static int run(int argc, char **argv);
    void applyActivationPolicy();
    void setTrayAvailable(bool available);
    // Puts the menu in the tray, once.
    void installTray();

    AppComposition &m_composition;
    AppSettings *m_settings;
    WindowRouter *m_router;
    BridgeFleet *m_fleet = nullptr;
    HostMenu *m_hostMenu = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    TrayProbe m_trayProbe;
    Clock &m_clock;
    QTimer *m_trayWatch = nullptr;
    bool m_trayAvailable = false;
};
