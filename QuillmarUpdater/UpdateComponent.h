#pragma once

#include "AppInfo.h"
#include "QuillmarUpdates.h"
#include "UpdateController.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QMenu;
class UpdateWindow;

namespace QuillmarUpdates {

// The updater of this app, its menu items, its bug-report dialog and its one notice per version found.
class Component : public QObject
{
    Q_OBJECT

public:
    struct Environment
    {
        AppInfo info;
        QString folder;         // where the program lies
        QString executableName; // names the app when the build gives no display name
        bool flatpak = false;
        UpdateController::Options options;
        std::function<void(const QString &)> log; // the app's own log
    };

    static const QString checkTitle;
    static const QString reportTitle;
    static const QString noticeIdentifier;

    static Component &shared();
    static Environment ownEnvironment();

    explicit Component(Environment environment, QObject *parent = nullptr);
    ~Component() override;

    // The settings are there and the copy is the user's to replace.
    bool eligible() const;
    // Installs the updater, its hourly checks and the menu items once; safe to call any number of times.
    void setUp();
    UpdateController *controller() const { return m_controller; }

    void addApplicationMenu(QMenu *menu);
    // Adds the two items that `menu` lacks, each by its exact title, at the places they take.
    void insertItems(QMenu &menu);

    void checkAction();
    void reportBug();
    void announceUpdate(const QString &displayVersion, const QString &version);
    QString notified() const { return m_notified; }

    void setUpdateFoundHandler(std::function<void(const QString &, const QString &)> handler);
    void setNoticePoster(std::function<void(const UpdateNotice &)> poster);

    // A bug report of `text`, exactly as typed, unless it holds nothing but blanks; whether one was sent.
    static bool sendBugReport(const QString &text, const std::function<void(const QString &, const QString &)> &report);

private:
    void showWindow();
    void log(const QString &message) const;

    Environment m_environment;
    QPointer<UpdateController> m_controller;
    QString m_notified;
    std::function<void(const QString &, const QString &)> m_updateFoundHandler;
    std::function<void(const UpdateNotice &)> m_noticePoster;
    QList<QPointer<QMenu>> m_menus;
    QPointer<UpdateWindow> m_window;
};

} // namespace QuillmarUpdates
