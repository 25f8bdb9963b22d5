#pragma once

#include "App/WindowID.h"

#include <QWidget>

class AppSettings;
class Toggle;

// The settings window: this device's application-wide settings gathered from several parts, and
// whether a newly opened main window enters full screen.
class AppSettingsView : public QWidget
{
    Q_OBJECT

public:
    // Names the keys that really toggle full screen.
    static QString fullScreenCaption();

    AppSettingsView(AppSettings &settings, OpenWindow openWindow, QWidget *parent = nullptr);

    Toggle *fullScreenToggle() const { return m_fullScreen; }

private:
    AppSettings &m_settings;
    Toggle *m_fullScreen;
};
