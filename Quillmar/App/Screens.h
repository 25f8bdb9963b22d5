#pragma once

#include <QString>
#include <functional>

class BridgeFleet;
class QWidget;

// Opens a window by its identifier ("main", "requests", ...).
using OpenWindow = std::function<void(const QString &identifier)>;

// The screens that other parts of the program provide, by the place in the shell that hosts them.
// Each starts as a placeholder that says in one sentence what will be shown; a part replaces its
// entry when it is built. A machine surface may declare a writable "preferredProfile" property,
// which the main window keeps current.
struct Screens
{
    static Screens &current();

    // Tabs of the main window.
    std::function<QWidget *(BridgeFleet &)> chats;
    std::function<QWidget *(BridgeFleet &)> projects;
    std::function<QWidget *(BridgeFleet &)> queue;
    std::function<QWidget *(BridgeFleet &)> appStore;
    // kind: "browser", "downloads", "reports" or "usage".
    std::function<QWidget *(BridgeFleet &, const QString &kind, const QString &preferredProfile)> machineSurface;
    std::function<QWidget *(BridgeFleet &, OpenWindow)> bridges;

    // Window contents.
    // `dismiss` closes the "requests" window.
    std::function<QWidget *(BridgeFleet &, std::function<void()> dismiss)> approvalReview;
    std::function<QWidget *(BridgeFleet &, OpenWindow)> localBridgeControls;
    // Owns its installer while it exists; also the content of the first-run sheet.
    std::function<QWidget *(BridgeFleet &)> bridgeSetup;
    std::function<QWidget *(OpenWindow)> registrationStatus;
    std::function<QWidget *()> registrationPublisher;
    std::function<QWidget *()> about;

    // Sections of the settings window.
    std::function<QWidget *()> userGuideSection;
    std::function<QWidget *()> notificationPreferences;
    std::function<QWidget *()> downloadLocationSettings;

    // Placeholders for every entry.
    static Screens placeholders();
    // The screens built so far, placeholders for the rest.
    static Screens application();
};
